#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lumo {
class Context;
class Widget;
} // namespace lumo

namespace ovrin {

// One pane of the sidebar. The shell builds the active pane's content, calls update every frame, and sets
// onChange: calling it makes this pane the active one.
class SidebarPane {
public:
    virtual ~SidebarPane() = default;
    virtual std::string title() = 0;
    virtual std::unique_ptr<lumo::Widget> buildContent(lumo::Context& context) = 0;
    virtual void update(lumo::Context& context) = 0;
    // True when the shell must rebuild this pane's content.
    virtual bool takeDirty() = 0;
    virtual void onActivated() = 0;

    std::function<void()> onChange;
};

} // namespace ovrin
