// The shell's activity-log pane over a real ring sink: the log's widgets in place of the placeholder, refreshed
// every frame, hidden and shown again by the visibility flag (the upper split taking the height meanwhile), and
// rebuilt when asked.
#include "shell/AppShell.h"

#include "app/platform/RingBufferSink.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/SplitLayout.h"
#include "lumo/text/TextField.h"
#include "shell/log/ActivityLogContent.h"
#include "shell/log/LogList.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <memory>

namespace ovrin {
namespace {

// Runs the shell headless and checks its log pane by state rather than by pixels. A test changes
// the shell or writes to the logger, calls frame() so that the shell and then the widget context
// catch up, and reads the widget tree, the bounds or the recorded draw calls. The sink joins the
// two ends: the logger writes into it and the log content is built on it. Widgets are found by a
// depth-first search that tries the starting widget itself before its children and gives null when
// no type matches.
template <typename W>
W* findFirst(lumo::Widget* w) {
    if (auto* t = dynamic_cast<W*>(w)) return t;
    for (auto& c : w->children)
        if (W* found = findFirst<W>(c.get())) return found;
    return nullptr;
}

class ShellActivityLogTest : public ::testing::Test {
protected:
    // Recorded calls are dropped before drawing, so a later findText can only match text drawn in
    // this frame.
    void frame() {
        shell.frame(nullptr, 1 / 60.0f);
        r.calls.clear();
        r.beginFrame(0);
        ctx.frame(r, 1 / 60.0f, -1, -1);
        r.endFrame();
    }
    // The split of the upper part (sidebar and tabs) over the log.
    SplitLayout* outerSplit() {
        // Looks at the root's direct children only; a split nested deeper in the tree is never
        // returned.
        for (auto& c : ctx.root()->children)
            if (auto* split = dynamic_cast<SplitLayout*>(c.get())) return split;
        return nullptr;
    }

    // Declaration order matters: the sink must exist before the logger and the log that take it,
    // and the context before the shell. Destruction runs in reverse.
    std::shared_ptr<detail::RingBufferSink> sink = std::make_shared<detail::RingBufferSink>();
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("shell-log-test", sink);
    ActivityLogContent log{*sink};
    lumo::test::FakeRenderer r;
    lumo::Context ctx;
    AppShell shell{ctx};
};

TEST_F(ShellActivityLogTest, WithoutALogThePaneShowsItsPlaceholder) {
    frame();
    EXPECT_NE(r.findText("Activity Log"), nullptr);
}

TEST_F(ShellActivityLogTest, ThePaneShowsWhatIsLoggedFromTheNextFrame) {
    shell.setActivityLog(&log);
    frame();
    ASSERT_NE(log.list(), nullptr);
    EXPECT_TRUE(log.list()->isInside(shell.activityLogHost()));
    logger->warn("disk almost full");
    // The entry was logged after the first frame, so this second one has to bring it into the
    // rows.
    frame();
    ASSERT_EQ(log.rows().size(), 1u);
    EXPECT_NE(r.findText(ActivityLogContent::formatEntry(*log.rows()[0])), nullptr);
}

TEST_F(ShellActivityLogTest, HidingThePaneGivesItsHeightToTheSplitAboveAndShowingRestoresIt) {
    shell.setActivityLog(&log);
    frame();
    SplitLayout* split = outerSplit();
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->visiblePanes.size(), 2u);
    const float upperWithLog = split->children[0]->bounds.h;
    const float logHeight = split->children[1]->bounds.h;
    ASSERT_GT(logHeight, 0);

    // Focus goes into the pane before it is hidden; otherwise the null check on focus below would
    // prove nothing.
    auto* field = findFirst<lumo::TextField>(shell.activityLogHost());
    ASSERT_NE(field, nullptr);
    ctx.setFocus(field);
    shell.activityLogVisible = false;
    frame();
    EXPECT_EQ(split->visiblePanes.size(), 1u);
    // Both children keep their index while the log is hidden; only visiblePanes shrinks, and the
    // remaining pane fills the split's whole height.
    EXPECT_FLOAT_EQ(split->children[0]->bounds.h, split->bounds.h);
    EXPECT_GT(split->children[0]->bounds.h, upperWithLog);
    EXPECT_EQ(ctx.focused(), nullptr) << "the hidden filter field lets go of the keyboard";

    shell.activityLogVisible = true;
    frame();
    EXPECT_EQ(split->visiblePanes.size(), 2u);
    EXPECT_FLOAT_EQ(split->children[0]->bounds.h, upperWithLog);
    EXPECT_FLOAT_EQ(split->children[1]->bounds.h, logHeight);
}

TEST_F(ShellActivityLogTest, AHiddenPaneStartsHiddenAndAMarkedLogIsBuiltAnew) {
    // The flag is cleared before the log is attached, so the first frame already meets a hidden
    // pane. The host must exist all the same.
    shell.activityLogVisible = false;
    shell.setActivityLog(&log);
    frame();
    ASSERT_NE(shell.activityLogHost(), nullptr);
    EXPECT_FALSE(shell.activityLogHost()->visible);
    log.setFilter("kept");
    shell.activityLogVisible = true;
    shell.markActivityLogDirty();
    frame();
    EXPECT_TRUE(shell.activityLogHost()->visible);
    ASSERT_NE(log.list(), nullptr);
    EXPECT_TRUE(log.list()->isInside(shell.activityLogHost()));
    // The field was built empty; only a new build shows the filter set since.
    auto* field = findFirst<lumo::TextField>(shell.activityLogHost());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->value(), "kept");
}

} // namespace
} // namespace ovrin
