#pragma once

#include <memory>
#include <string>

namespace lumo {

class Widget;

// The interface of every hosted view and modal: a stable id, a title, show/hide hooks, a scene builder and
// per-frame hooks. The three reserved operations keep the slot order of the interface; nothing overrides them.
class IView {
public:
    virtual ~IView() = default;
    virtual std::string id() = 0;
    virtual std::string title() = 0;
    virtual int kind() = 0;
    virtual void onShow() = 0;
    virtual void onHide() = 0;
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    virtual bool reserved3() = 0;
    virtual std::unique_ptr<Widget> buildScene() = 0;
    // Called once after every build and then every frame while shown.
    virtual void update() = 0;
    // Called every frame, shown or not: take over background results, set dirty or open.
    virtual void poll() = 0;
    // False while closing must not be allowed.
    virtual bool canDismiss() = 0;
};

} // namespace lumo
