#pragma once

#include "app/SidebarPane.h"
#include "lumo/LumoHost.h"

#include <vector>

namespace lumo {
class Box;
}

namespace ovrin {

class SidebarTabBar;

// The sidebar's panes as a hosted view ("sidebar"): the same strip over the active pane as the shell's own
// sidebar. Panes not built yet are null and get no tab; indexes stay fixed. Its content is never rebuilt while a
// menu, modal or pop-over of the pane is open, so those never lose the widgets under them.
class SidebarView final : public lumo::LumoHost {
public:
    SidebarView(SidebarPane* connections, SidebarPane* tunnels, SidebarPane* keys, SidebarPane* transfers);
    ~SidebarView() override;

    SidebarPane* panes[kSidebarPaneCount] = {};
    int activePane = 0;
    SidebarTabBar* tabBar = nullptr;
    lumo::Box* content = nullptr;
    // The active pane's content must be built again (LumoHost::dirty rebuilds the whole view).
    bool contentDirty = false;

    // Shows the pane; the layers of the view's context go even when it is already the active one.
    void selectPane(int index);

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;

private:
    void activate(int index);
    void fillContent();
    // The topmost open layer takes input (a menu, modal or pop-over).
    bool inputLayerOpen();
    std::vector<int> strip_;
};

} // namespace ovrin
