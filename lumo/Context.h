#pragma once

#include "lumo/InputEvent.h"
#include "lumo/Theme.h"
#include "lumo/Widget.h"

#include <memory>
#include <vector>

namespace lumo {

class Overlay;
class Renderer;
class Tooltip;

// The root of one widget world: owns the root widget and the overlay layers, tracks hover, capture and focus,
// routes input, shows delayed tooltips and runs each frame's layout, update and paint. UI thread only.
class Context {
public:
    Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();

    void setRoot(std::unique_ptr<Widget> w);
    Widget* root() const { return root_.get(); }
    // The layer belongs to the stack from now on; the pointer stays valid until the layer is removed.
    Overlay* addLayer(std::unique_ptr<Overlay> layer);
    void clearLayers();
    const std::vector<std::unique_ptr<Overlay>>& layers() const { return layers_; }

    void setFocus(Widget* w);
    void moveFocus(int dir);
    // Call before destroying w or clearing its children.
    void forgetWidget(Widget* w);
    // Forgets and removes w's children; safe from inside a handler of one of them (they go when the call returns).
    void clearChildren(Widget& w);
    Widget* inputRootAt(float x, float y) const;

    void frame(Renderer& r, float dt, float mouseX, float mouseY);
    void handleEvent(const InputEvent& e);

    // The Context whose handleEvent runs on this thread, else null.
    static Context* current();

    Theme theme;
    const Theme& frameTheme() const { return frameTheme_; }
    Widget* hovered() const { return hovered_; }
    Widget* captured() const { return captured_; }
    Widget* focused() const { return focused_; }
    Tooltip* tooltip() const { return tooltip_; }
    float mouseX() const { return mouseX_; }
    float mouseY() const { return mouseY_; }
    // Whether the root or any layer wants another frame soon.
    bool isAnimating() const;
    // A hovered widget's tooltip is still counting down: frames must keep coming for it to appear.
    bool hasPendingTooltip() const;
    // The focused widget wants the window's text input (and input method) active.
    bool wantsTextInput() const;
    // The pointer kind to show: asked of the captured widget, else the hovered one.
    int cursorKind() const;

private:
    Overlay* topLayer() const;
    void press(const InputEvent& e);
    void release(const InputEvent& e);
    void keyPress(const InputEvent& e);
    void updateHover(float x, float y);
    void updateTooltip(float dt);
    void closeTooltip();
    void forgetInside(Widget* w, bool notifyFocus);
    void removeClosedLayers();
    // Widgets replaced while a frame or an event is being handled are parked here and destroyed when the outermost
    // call returns: the handler that replaced them may still be running inside one of them.
    void retire(std::unique_ptr<Widget> w);
    friend struct BusyScope;

    std::unique_ptr<Widget> root_;
    std::vector<std::unique_ptr<Overlay>> layers_;
    Widget* hovered_ = nullptr;
    Widget* captured_ = nullptr;
    float mouseX_ = -1, mouseY_ = -1;
    Widget* focused_ = nullptr;
    Theme frameTheme_;
    Widget* tooltipOwner_ = nullptr;
    float tooltipTimer_ = 0;
    Tooltip* tooltip_ = nullptr;
    int busy_ = 0;
    std::vector<std::unique_ptr<Widget>> retired_;
};

} // namespace lumo
