#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lumo {
class Context;
class Widget;
} // namespace lumo

namespace ovrin {

// One pane of the sidebar. Its index is fixed wherever it is hosted: 0 connections, 1 tunnels, 2 keys,
// 3 transfers. The host builds the active pane's content, calls update every frame and rebuilds the content when
// takeDirty says so.
class SidebarPane {
public:
    virtual ~SidebarPane() = default;
    virtual std::string title() = 0;
    // The pane's whole widget tree; the host gives it flex 1 and owns it.
    virtual std::unique_ptr<lumo::Widget> buildContent(lumo::Context& context) = 0;
    // Per-frame work of the active pane, before the host decides on a rebuild.
    virtual void update(lumo::Context& context) = 0;
    // True once after the content went stale; reading it clears it.
    virtual bool takeDirty() = 0;
    // The pane has just become the active one.
    virtual void onActivated() = 0;

    // Installed by the host (the last one to install wins): the pane calls it to be shown, and the status bar
    // calls it to show the tunnels or transfers pane.
    std::function<void()> requestShow;
};

// The fixed pane indexes.
enum SidebarPaneIndex : int { kConnectionsPane = 0, kTunnelsPane = 1, kKeysPane = 2, kTransfersPane = 3 };
constexpr int kSidebarPaneCount = 4;

} // namespace ovrin
