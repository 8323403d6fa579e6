// The shell's sidebar, status bar and power statistics card in one window scene: pane switching through the strip,
// a pane's request and the status bar, hiding the sidebar, and the card's layer across a switch that destroys
// every layer. Drawn through the recording renderer.
#include "shell/AppShell.h"

#include "app/StatusBar.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/SplitLayout.h"
#include "shell/PassThroughOverlay.h"
#include "shell/PowerStatsModel.h"
#include "shell/ShellStatusBar.h"
#include "shell/SidebarTabBar.h"
#include "shell/StatsOverlay.h"
#include "shell/StatusSegment.h"
#include "tests/lumo/FakeRenderer.h"
#include "tests/lumo/FindWidget.h"
#include "tests/shell/FakeSidebarPane.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

using test::findWidget;

// Runs AppShell in a lumo context with two fake panes, a status bar holder and a power statistics
// model, and checks what presses, pane requests and flags do to the window. Each test changes
// state, steps frames so that the widgets and layers can follow, and reads the result back from
// widgets, pane counters or text. The statistics clock returns nowMs, which frames do not advance,
// so snapshot age and animation time move separately. The shell is declared last and therefore
// destroyed before the context, panes and models it was given.
class ShellSidebarTest : public ::testing::Test {
public:
    ShellSidebarTest() {
        r.width = 1200;
        r.height = 800;
        shell.setSidebarPanes(&connections, &tunnels, nullptr, nullptr);
        shell.setStatusBar(&status);
        status.setTunnelStatusProvider([] { return StatusBar::TunnelStatus{1, 1}; });
        shell.powerStats = &stats;
        stats.clock = [this] { return nowMs; };
    }
    // The shell goes first, so what it builds or changes is laid out and drawn in the same step.
    // Sixty frames make one second of animation, and the pointer stays at -1, -1, outside the
    // window.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            shell.frame(nullptr, 1 / 60.0f);
            r.beginFrame(0);
            ctx.frame(r, 1 / 60.0f, -1, -1);
        }
    }
    void press(float x, float y) {
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonDown, .x = x, .y = y});
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonUp, .x = x, .y = y});
    }
    // The sidebar split is nested in the first child of the outer split; in it, index 0 is the
    // sidebar and index 1 the centre.
    SplitLayout* mainSplit() { return findWidget<SplitLayout>(findWidget<SplitLayout>(ctx.root())->children[0].get()); }
    int statsLayers() {
        int n = 0;
        // A closed layer stays listed until its closing ends, so the state is checked too;
        // otherwise a card on its way out would count as shown.
        for (const auto& l : ctx.layers())
            if (dynamic_cast<StatsOverlay*>(l.get()) && l->state != lumo::Overlay::Closing) ++n;
        return n;
    }

    lumo::test::FakeRenderer r;
    lumo::Context ctx;
    test::FakeSidebarPane connections{"Connections"}, tunnels{"Tunnels"};
    StatusBar status;
    PowerStatsModel stats;
    uint64_t nowMs = 10'000;
    AppShell shell{ctx};
};

TEST_F(ShellSidebarTest, StripSwitchesPanesAndTheStatusBarShowsTheTunnelsPane) {
    frames(2);
    auto* strip = findWidget<SidebarTabBar>(ctx.root());
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->titles, (std::vector<std::string>{"Connections", "Tunnels"}));
    EXPECT_EQ(connections.builds, 1);
    EXPECT_GT(connections.updates, 0);
    EXPECT_EQ(tunnels.updates, 0) << "only the active pane updates";

    // The status bar is the root column's last child, 28 px at the window's bottom.
    auto* bar = dynamic_cast<ShellStatusBar*>(ctx.root()->children.back().get());
    ASSERT_NE(bar, nullptr);
    EXPECT_FLOAT_EQ(bar->bounds.y, 800 - 28);
    EXPECT_NE(shell.statusBarText().find("Tunnels: 1"), std::string::npos) << shell.statusBarText();
    const lumo::Rect seg = bar->tunnelsSegment->bounds;
    press(seg.x + 2, seg.y + seg.h / 2);
    frames(1);
    EXPECT_EQ(shell.activeSidebarPane(), kTunnelsPane);
    EXPECT_EQ(strip->selected, 1);
    EXPECT_EQ(tunnels.activations, 1);
    EXPECT_EQ(tunnels.builds, 1);
    // Asked again for the pane already shown: nothing happens.
    tunnels.requestShow();
    frames(1);
    EXPECT_EQ(tunnels.activations, 1);
    EXPECT_EQ(tunnels.builds, 1);
    // The strip's own press goes back.
    press(strip->bounds.x + 20, strip->bounds.y + 10);
    frames(1);
    EXPECT_EQ(shell.activeSidebarPane(), kConnectionsPane);
    // Coming back builds the pane anew instead of reusing its first widgets, hence 1 + 1 = 2.
    EXPECT_EQ(connections.builds, 2);
}

TEST_F(ShellSidebarTest, AStalePaneIsRebuiltOnlyAfterTheDialogOverItCloses) {
    frames(1);
    lumo::Overlay* dialog = ctx.addLayer(lumo::makeModal());
    connections.stale = true;
    frames(3);
    EXPECT_EQ(connections.builds, 1);
    // The card brings a layer of its own while the modal closes. If any open layer held back the
    // rebuild, the stale pane would wait for as long as the card shows.
    stats.visible = true;
    dialog->close();
    frames(60);
    EXPECT_EQ(connections.builds, 2) << "the card passes input through and blocks nothing";
}

TEST_F(ShellSidebarTest, HiddenSidebarGivesTheCentreItsSpaceAndComesBack) {
    frames(1);
    ASSERT_EQ(mainSplit()->visiblePanes.size(), 2u);
    shell.sidebarVisible = false;
    frames(1);
    EXPECT_EQ(mainSplit()->visiblePanes, (std::vector<int>{1}));
    EXPECT_FLOAT_EQ(mainSplit()->children[1]->bounds.w, 1200);
    // A pane asking to be shown brings the sidebar back.
    tunnels.requestShow();
    // The flag flips inside requestShow, but the split regains its second pane only with the next
    // frame.
    EXPECT_TRUE(shell.sidebarVisible);
    frames(1);
    EXPECT_EQ(mainSplit()->visiblePanes.size(), 2u);
    EXPECT_EQ(shell.activeSidebarPane(), kTunnelsPane);
}

TEST_F(ShellSidebarTest, CardRefreshesEveryHalfSecondAndSurvivesASwitchThatDestroysItsLayer) {
    const int live = PassThroughOverlay::liveCount();
    // Registered before the card opens, so that the first snapshot already holds it and the later
    // rate has a base.
    Metrics::instance().counter("test.card");
    stats.visible = true;
    frames(2);
    ASSERT_EQ(statsLayers(), 1);
    EXPECT_NE(shell.statsCardText().find("Power Stats"), std::string::npos);
    auto* counter = Metrics::instance().counter("test.card");
    // The metrics are shared by the whole process, so the total is read from the counter and not
    // assumed to be zero.
    const std::string before = "test.card | 0.0/s | \xCE\xA3 " + std::to_string(counter->load());
    EXPECT_NE(shell.statsCardText().find(before), std::string::npos) << shell.statsCardText();
    counter->fetch_add(5);
    // At 499 ms the old total still shows although the counter has risen by 5. One more
    // millisecond makes 500, and the new snapshot gives 5 / 0.5 s = 10.0/s.
    nowMs += 499;
    frames(1);
    EXPECT_NE(shell.statsCardText().find(before), std::string::npos) << "no new snapshot yet";
    nowMs += 1;
    frames(1);
    const std::string after = "test.card | 10.0/s | \xCE\xA3 " + std::to_string(counter->load());
    EXPECT_NE(shell.statsCardText().find(after), std::string::npos) << shell.statsCardText();

    // A pane switch destroys every layer: the card opens again on the next frame, in a new layer.
    tunnels.requestShow();
    // The layers go inside requestShow itself, before any frame, so the shell must not use the
    // card it had opened. The live count back at its starting value shows that the object was
    // destroyed, not just unlisted.
    EXPECT_TRUE(ctx.layers().empty());
    EXPECT_EQ(PassThroughOverlay::liveCount(), live);
    frames(1);
    EXPECT_EQ(statsLayers(), 1);

    stats.visible = false;
    frames(1);
    EXPECT_EQ(statsLayers(), 0);
    frames(60);
    EXPECT_TRUE(ctx.layers().empty()) << "closed and removed";
}

} // namespace
} // namespace ovrin
