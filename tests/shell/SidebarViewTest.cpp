// The sidebar as a hosted view: switching panes through the strip or a pane's own request, and rebuilding a
// stale pane only once nothing that takes input lies over it.
#include "shell/SidebarView.h"

#include "lumo/controls/Modal.h"
#include "shell/PassThroughOverlay.h"
#include "shell/SidebarTabBar.h"
#include "tests/shell/FakeSidebarPane.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

// Runs a SidebarView over two fake panes and two null slots, and judges it by the counters the
// fakes keep. A selection moves activePane at once, while the tests look for the resulting build
// only after view.update(). Layers put on the view's own context play the menu or toast lying over
// the pane.
class Toast final : public PassThroughOverlay {
public:
    lumo::Rect placePanel(const lumo::Rect&, lumo::Size size) override { return {0, 0, size.w, size.h}; }
};

class SidebarViewTest : public ::testing::Test {
public:
    SidebarViewTest() { root = view.buildScene(); }
    lumo::Overlay* addMenu() {
        auto modal = std::make_unique<lumo::Modal>();
        return view.context().addLayer(std::move(modal));
    }

    // Declared before the view, which is given their addresses: members are destroyed in reverse
    // order, so root and view go first.
    test::FakeSidebarPane connections{"Connections"}, keys{"Keys"};
    SidebarView view{&connections, nullptr, &keys, nullptr};
    std::unique_ptr<lumo::Widget> root;
};

TEST_F(SidebarViewTest, ListsOnlyTheExistingPanesAndRequestShowSelectsByIndex) {
    ASSERT_NE(view.tabBar, nullptr);
    EXPECT_EQ(view.tabBar->titles, (std::vector<std::string>{"Connections", "Keys"}));
    EXPECT_EQ(connections.builds, 1);
    keys.requestShow();
    EXPECT_EQ(view.activePane, kKeysPane);
    // The strip counts only the panes it lists, so Keys is at 1 although it is the view's third
    // argument.
    EXPECT_EQ(view.tabBar->selected, 1);
    EXPECT_EQ(keys.activations, 1);
    view.update();
    EXPECT_EQ(keys.builds, 1);
    // The strip's own selection goes the same way.
    view.tabBar->select(0);
    EXPECT_EQ(view.activePane, kConnectionsPane);
    view.update();
    EXPECT_EQ(connections.builds, 2);
}

TEST_F(SidebarViewTest, SelectingTheActivePaneClosesItsLayersButRebuildsNothing) {
    addMenu();
    view.selectPane(kConnectionsPane);
    EXPECT_TRUE(view.context().layers().empty());
    view.update();
    EXPECT_EQ(connections.builds, 1);
    // Neither the fixture's first build nor selecting the pane again counts as an activation.
    EXPECT_EQ(connections.activations, 0);
    view.selectPane(kTransfersPane);
    EXPECT_EQ(view.activePane, kConnectionsPane) << "a pane not built yet";
}

TEST_F(SidebarViewTest, AStalePaneWaitsForItsMenuToCloseButNotForAToast) {
    lumo::Overlay* menu = addMenu();
    connections.stale = true;
    view.update();
    EXPECT_EQ(connections.builds, 1);
    EXPECT_TRUE(connections.stale) << "not asked while the menu is open";
    menu->state = lumo::Overlay::Closed;
    view.context().addLayer(std::make_unique<Toast>());
    view.update();
    EXPECT_EQ(connections.builds, 2);
    // Two view.update() calls, two pane updates: the open menu held back the rebuild alone.
    EXPECT_EQ(connections.updates, 2);
}

} // namespace
} // namespace ovrin
