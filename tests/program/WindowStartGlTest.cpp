// How the window comes up: with its interface already drawn rather than as a black rectangle while the program
// starts, and with the sidebar as wide as the user left it.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace ovrin {
namespace {

// The window's first picture, a tenth of a second after it can be seen, is the interface: before, a window shown
// at creation stayed black for the whole start-up. The program gets an X server of its own, so the window the
// test watches is the only one.
TEST(WindowStartGlTest, TheWindowAppearsWithItsInterfaceNotABlackFrame) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    if (const std::string tool = test::XServer::missingTool(false); !tool.empty()) GTEST_SKIP() << tool << " missing";
    std::string error;
    const auto x = test::XServer::start(false, error);
    ASSERT_TRUE(x) << error;
    test::ScopedEnv display("DISPLAY", x->display());
    test::TempDir dir{"ovrin-first-frame"};
    test::ProgramUnderTest program(dir.path());
    program.start("wait 10\nwaitms 2000\nquit\n");
    const unsigned long window = test::windowOfProcess(program.pid(), 60000);
    ASSERT_NE(window, 0u) << program.log();
    const double black = test::blackShareOnceViewable(window, 60000, 100);
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    ASSERT_GE(black, 0.0) << "the window was never shown\n" << program.log();
    EXPECT_LT(black, 0.5) << "the window showed a black frame first\n" << program.log();
    const std::string log = program.log();
    const size_t drawn = log.find("First frame presented");
    const size_t shown = log.find("Window shown with its first frame");
    ASSERT_NE(drawn, std::string::npos) << log;
    ASSERT_NE(shown, std::string::npos) << log;
    EXPECT_LT(drawn, shown) << log;
}

// The divider between the sidebar and the tabs, dragged to the right, is where the next start puts it.
TEST(WindowStartGlTest, TheSidebarWidthSurvivesARestart) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir{"ovrin-sidebar-width"};
    test::ProgramUnderTest program(dir.path());
    const auto savedWidth = [&] {
        const auto state = nlohmann::json::parse(test::readFile(program.config() / "window-state.json"));
        return state["window"].value("sidebarWidth", 0);
    };
    // The default split in the 1280-pixel window puts the divider at x 364..370.
    std::string out;
    ASSERT_EQ(program.run("wait 10\ndown 367 400\nmove 420 400\nmove 500 400\nup 500 400\nwait 5\nquit\n", &out), 0)
        << out;
    const int dragged = savedWidth();
    EXPECT_NEAR(dragged, 497, 2) << test::readFile(program.config() / "window-state.json");

    ASSERT_EQ(program.run("wait 10\nquit\n", &out), 0) << out;
    EXPECT_EQ(savedWidth(), dragged) << "the restart did not restore the width";

    // A later drag to the left is kept as well: the stored width is the user's, not a minimum.
    ASSERT_EQ(program.run("wait 10\ndown " + std::to_string(dragged + 3) + " 400\nmove 400 400\nup 400 400\n"
                          "wait 5\nquit\n",
                          &out),
              0)
        << out;
    EXPECT_NEAR(savedWidth(), dragged - 100, 3);
}

} // namespace
} // namespace ovrin
