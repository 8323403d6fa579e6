#pragma once

#include "lumo/InputEvent.h"
#include "lumo/Theme.h"
#include "lumo/Widget.h"

#include <functional>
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
    // Counts the times every layer was dropped at once (clearLayers, setRoot). A layer pointer kept from an
    // earlier count is gone, even when a new layer happens to live at the same address.
    uint64_t layerGeneration() const { return layerGeneration_; }

    void setFocus(Widget* w);
    // The focus to a widget of the layer on top (a dialog's first field, a menu opened from the keyboard); what had
    // it in the window gets it back when the layer goes.
    void focusOnTopLayer(Widget* w);
    void moveFocus(int dir);
    // Call before destroying w or clearing its children.
    void forgetWidget(Widget* w);
    // Forgets and removes w's children; safe from inside a handler of one of them (they go when the call returns).
    void clearChildren(Widget& w);
    Widget* inputRootAt(float x, float y) const;
    // The widget input at (x, y) reaches: on the layer that takes it (as the layer sees its own content), else in
    // the window.
    Widget* hitAt(float x, float y) const;

    void frame(Renderer& r, float dt, float mouseX, float mouseY);
    void handleEvent(const InputEvent& e);

    // The toolkit clock in milliseconds, on the window system's clock. The host sets it once per turn of its loop;
    // a Context whose host never does moves it on by each frame's time step instead.
    void setTime(uint64_t ms);
    uint64_t time() const { return timeMs_; }
    // The Context whose handleEvent or frame runs on this thread, else null.
    static Context* current();
    // What timers read: the time of the input event being handled (its own timestamp when it has one), else of
    // the frame being built; 0 outside both. Frame steps are capped and stop while nothing is drawn, so anything
    // timed (blinks, double clicks, tooltip delays, toast expiry) reads this instead of summing them.
    static uint64_t now();
    // Runs work as input handled at atMs, for a host that hands an event to a widget itself.
    void runAt(uint64_t atMs, const std::function<void()>& work);

    Theme theme;
    const Theme& frameTheme() const { return frameTheme_; }
    Widget* hovered() const { return hovered_; }
    Widget* captured() const { return captured_; }
    Widget* focused() const { return focused_; }
    // The focused widget when Tab put the focus there (not a click, a dialog opening, a scene rebuilt): what a
    // scrolled view brings into sight.
    Widget* focusedByKeyboard() const { return focusByKeyboard_ ? focused_ : nullptr; }
    Tooltip* tooltip() const { return tooltip_; }
    float mouseX() const { return mouseX_; }
    float mouseY() const { return mouseY_; }
    // Whether the root or any layer wants another frame soon.
    bool isAnimating() const;
    // The earliest time (Widget::frameDueMs) at which the picture changes by itself: a blink, a countdown or a
    // tooltip about to appear; Widget::kNever when nothing is due.
    uint64_t frameDueMs();
    // A hovered widget's tooltip is still counting down.
    bool hasPendingTooltip() const;
    // A layer that takes all input (a dialog) is open: keys and text belong to it alone.
    bool modalOpen() const { return modalLayer() != nullptr; }
    // The focused widget wants the window's text input (and input method) active.
    bool wantsTextInput() const;
    // The pointer kind to show: asked of the captured widget, else the hovered one.
    int cursorKind() const;

private:
    Overlay* topLayer() const;
    Overlay* modalLayer() const;
    // While a dialog is open the keyboard focus stays inside it: a focus left behind it moves to its first field
    // (else its default button, else its first control).
    void keepFocusInModal();
    // A dialog that has just come up takes the keyboard for its first field or default button, once.
    void focusOpenedDialog();
    // Enter that the focused widget leaves to its dialog presses the dialog's default button; false without one
    // (the widget then gets Enter as a click, as outside dialogs).
    bool pressDefaultButton(Widget& from);
    void press(const InputEvent& e);
    void release(const InputEvent& e);
    void keyPress(const InputEvent& e);
    void updateHover(float x, float y);
    void updateTooltip();
    void closeTooltip();
    void forgetInside(Widget* w, bool notifyFocus);
    void removeClosedLayers();
    // Widgets replaced while a frame or an event is being handled are parked here and destroyed when the outermost
    // call returns: the handler that replaced them may still be running inside one of them.
    void retire(std::unique_ptr<Widget> w);
    friend struct BusyScope;

    std::unique_ptr<Widget> root_;
    std::vector<std::unique_ptr<Overlay>> layers_;
    uint64_t layerGeneration_ = 0;
    Widget* hovered_ = nullptr;
    Widget* captured_ = nullptr;
    float mouseX_ = -1, mouseY_ = -1;
    Widget* focused_ = nullptr;
    bool focusByKeyboard_ = false;
    // The widget that had the keyboard when a dialog took it, given it back when the dialog closes.
    Widget* focusBehindModal_ = nullptr;
    // The last frame removed a closed layer.
    bool layerRemoved_ = false;
    Theme frameTheme_;
    Widget* tooltipOwner_ = nullptr;
    // What the owner's tooltip said when the delay started.
    std::string tooltipText_;
    uint64_t tooltipSinceMs_ = 0;
    uint64_t timeMs_ = 0;
    uint64_t nowMs_ = 0;
    bool hostClock_ = false;
    Tooltip* tooltip_ = nullptr;
    int busy_ = 0;
    std::vector<std::unique_ptr<Widget>> retired_;
};

} // namespace lumo
