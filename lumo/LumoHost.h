#pragma once

#include "lumo/Context.h"
#include "lumo/IView.h"

#include <functional>
#include <memory>
#include <string>

namespace lumo {

class Overlay;

// The base of hosted views: keeps its state between scene rebuilds and asks to be shown through `open`.
class LumoHost : public IView {
public:
    LumoHost(std::string id, std::string title, int kind);
    ~LumoHost() override;

    bool active = false;
    // Used by the base buildScene when set.
    std::function<std::unique_ptr<Widget>()> sceneFactory;
    // Asks for a rebuild; the host clears it when it rebuilds.
    bool dirty = false;
    // Show anchored at (popoverAnchorX, popoverAnchorY) instead of as a centred modal.
    bool popover = false;
    float modalWidth = 680, modalHeight = 520;
    float popoverAnchorX = 0, popoverAnchorY = 0;
    // Set by the view to show itself, cleared to close; cleared by the host when the user closes the layer.
    bool open = false;
    // The Context the view is attached to; null uses the view's own.
    Context* attachedContext = nullptr;
    // The layer the view is shown in, null while not shown.
    Overlay* hostOverlay = nullptr;

    std::string id() override;
    std::string title() override;
    int kind() override;
    void onShow() override;
    void onHide() override;
    void reserved1() override;
    void reserved2() override;
    bool reserved3() override;
    std::unique_ptr<Widget> buildScene() override;
    void update() override;
    void poll() override;
    bool canDismiss() override;

    // Where views add their menus and confirmation layers.
    Context& context() { return attachedContext ? *attachedContext : ownContext_; }

private:
    std::string id_;
    std::string title_;
    int kind_;
    Context ownContext_;
};

// A LumoHost whose scene, update and dismissal answer come from function objects set by its owner.
class CallbackLumoHost : public LumoHost {
public:
    CallbackLumoHost(std::string id, std::string title);
    ~CallbackLumoHost() override;

    std::function<std::unique_ptr<Widget>()> build;
    std::function<void()> onUpdate;
    std::function<bool()> onCanDismiss;

    std::unique_ptr<Widget> buildScene() override;
    void update() override;
    bool canDismiss() override;
};

} // namespace lumo
