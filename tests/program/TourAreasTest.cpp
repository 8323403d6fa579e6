// The tour's areas over the main window's scene as the program sets it up (sidebar panes, activity log, menu
// strip), laid out through the recording renderer: every step's area has its rectangle where the window shows it,
// and none while it is hidden or before the first layout.
#include "program/TourAreas.h"

#include "app/commands/CommandRegistry.h"
#include "app/platform/RingBufferSink.h"
#include "lumo/Context.h"
#include "shell/AppShell.h"
#include "shell/MainMenu.h"
#include "shell/MenuStrip.h"
#include "shell/NativeMenuBar.h"
#include "shell/log/ActivityLogContent.h"
#include "tests/lumo/FakeRenderer.h"
#include "tests/shell/FakeSidebarPane.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ovrin {
namespace {

class TourAreasTest : public ::testing::Test {
protected:
    TourAreasTest() {
        r.width = 1280;
        r.height = 800;
        shell.setSidebarPanes(&connections, &tunnels, &keys, nullptr);
        shell.setActivityLog(&log);
        EXPECT_TRUE(menuBar.install(&shell, "Ovrin", makeMainMenu(targets)));
    }
    ~TourAreasTest() override { menuBar.uninstall(); }

    void frames(int n = 2) {
        for (int i = 0; i < n; ++i) {
            shell.frame(nullptr, 1 / 60.0f);
            r.beginFrame(0);
            ctx.frame(r, 1 / 60.0f, -1, -1);
            r.endFrame();
        }
    }
    std::optional<lumo::Rect> area(TourArea a) const { return tourAreaBounds(shell, a); }

    std::shared_ptr<detail::RingBufferSink> sink = std::make_shared<detail::RingBufferSink>();
    ActivityLogContent log{*sink};
    test::FakeSidebarPane connections{"Connections"}, tunnels{"Tunnels"}, keys{"Keys"};
    lumo::test::FakeRenderer r;
    lumo::Context ctx;
    AppShell shell{ctx};
    CommandRegistry commands;
    bool resetLayout = false, about = false;
    MainMenuTargets targets{commands, shell, [] {}, resetLayout, about, [] { return false; }};
    NativeMenuBar menuBar;
};

TEST_F(TourAreasTest, EveryStepOfTheTourPointsAtALaidOutPartOfTheWindow) {
    for (const TourStep& step : tourSteps()) EXPECT_FALSE(area(step.area)) << step.title << ": nothing laid out yet";
    frames();
    const lumo::Rect window{0, 0, 1280, 800};
    for (const TourStep& step : tourSteps()) {
        SCOPED_TRACE(step.title);
        const auto bounds = area(step.area);
        ASSERT_TRUE(bounds) << "the card would have nothing to stand beside";
        EXPECT_GT(bounds->w, 0);
        EXPECT_GT(bounds->h, 0);
        EXPECT_TRUE(window.contains(bounds->x, bounds->y) && bounds->right() <= window.w &&
                    bounds->bottom() <= window.h);
    }
    // Where they are relative to one another: the strip's File title at the top left, the sidebar under it, the
    // tab area right of the sidebar, the activity log under both.
    const lumo::Rect file = *area(TourArea::MenuFile), sidebar = *area(TourArea::Sidebar);
    const lumo::Rect tabs = *area(TourArea::TabArea), log = *area(TourArea::ActivityLog);
    EXPECT_EQ(file.y, 0);
    EXPECT_EQ(file.h, MenuStrip::kHeight);
    EXPECT_LT(file.w, 100) << "the title alone, not the strip";
    EXPECT_GE(sidebar.y, file.bottom());
    EXPECT_EQ(sidebar.x, 0);
    EXPECT_GT(tabs.x, sidebar.right() - 1);
    EXPECT_EQ(tabs.y, sidebar.y);
    EXPECT_GT(log.y, sidebar.bottom());
    EXPECT_GT(log.y, tabs.bottom());
    EXPECT_EQ(log.w, 1280);
}

TEST_F(TourAreasTest, AHiddenSidebarOrLogHasNoRectangleAndTheRestTakeTheirPlace) {
    frames();
    const lumo::Rect tabsBefore = *area(TourArea::TabArea);

    shell.sidebarVisible = false;
    EXPECT_FALSE(area(TourArea::Sidebar)) << "hidden from the moment the flag drops";
    frames();
    EXPECT_FALSE(area(TourArea::Sidebar));
    EXPECT_EQ(area(TourArea::TabArea)->x, 0) << "the tab area took the sidebar's width";
    EXPECT_GT(area(TourArea::TabArea)->w, tabsBefore.w);

    shell.activityLogVisible = false;
    frames();
    EXPECT_FALSE(area(TourArea::ActivityLog));
    EXPECT_GT(area(TourArea::TabArea)->h, tabsBefore.h) << "and the log's height";

    shell.sidebarVisible = true;
    shell.activityLogVisible = true;
    frames();
    EXPECT_TRUE(area(TourArea::Sidebar));
    EXPECT_TRUE(area(TourArea::ActivityLog));
    EXPECT_EQ(*area(TourArea::TabArea), tabsBefore);

    menuBar.uninstall();
    frames();
    EXPECT_FALSE(area(TourArea::MenuFile)) << "no strip, no File title";
}

} // namespace
} // namespace ovrin
