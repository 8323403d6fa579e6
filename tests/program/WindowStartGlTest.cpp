// How the window comes up: with its interface already drawn rather than as a black rectangle while the program
// starts, and with the sidebar as wide as the user left it.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace ovrin {
namespace {

// The window's picture, a moment (0.3 s) after it can be seen, is the interface: before, a window shown
// at creation stayed black for the whole start-up. The program gets an X server of its own, so the window the
// test watches is the only one.
TEST(WindowStartGlTest, TheWindowAppearsWithItsInterfaceNotABlackFrame) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(test::startOwnDisplay(own));
    if (IsSkipped()) return;
    test::TempDir dir{"ovrin-first-frame"};
    test::ProgramUnderTest program(dir.path());
    program.start("wait 10\nwaitms 2000\nquit\n");
    const double black = test::blackShareOnceViewable(program.pid(), 60000, 300);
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

// The sidebar's width in the window-state file is the width the next start lays the sidebar out at, and the
// width saved at exit is the one the window showed: a width the user dragged to survives restarts.
// The software rasteriser the tests draw with wakes each of its threads for every frame: the program starts it
// with four at most, and a count the user set is theirs.
TEST(WindowStartGlTest, TheSoftwareRasterizerGetsFourThreadsUnlessTheUserSaidOtherwise) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    if (sysconf(_SC_NPROCESSORS_ONLN) <= 4) GTEST_SKIP() << "four cores or fewer: the rasteriser's own count is kept";
    for (const char* asked : {"", "6"}) {
        test::ScopedEnv threads("LP_NUM_THREADS", *asked ? std::optional<std::string>(asked) : std::nullopt);
        test::TempDir dir{"ovrin-rasterizer"};
        test::ProgramUnderTest program(dir.path());
        program.start("wait 5\nwaituntil 300000 file " + (dir.path() / "counted").string() + "\nquit\n");
        ASSERT_TRUE(program.waitForLog("First frame presented", 60000)) << program.log();
        int rasterizers = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(program.pid()) + "/task"))
            if (test::readFile(task.path() / "comm").starts_with("llvmpipe-")) ++rasterizers;
        test::writeFile(dir.path() / "counted", "");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
        if (rasterizers == 0) GTEST_SKIP() << "not drawn by the software rasteriser";
        EXPECT_EQ(rasterizers, *asked ? 6 : 4) << "LP_NUM_THREADS=" << asked;
    }
}

TEST(WindowStartGlTest, TheSidebarWidthSurvivesARestart) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir{"ovrin-sidebar-width"};
    test::ProgramUnderTest program(dir.path());
    const auto stateFile = program.config() / "window-state.json";
    const auto savedWidth = [&] {
        return nlohmann::json::parse(test::readFile(stateFile))["window"].value("sidebarWidth", 0);
    };
    std::string out;
    // A first start has the default split (364 pixels in the 1280-pixel window) and saves it.
    ASSERT_EQ(program.run("wait 10\nquit\n", &out), 0) << out;
    EXPECT_NEAR(savedWidth(), 364, 2) << test::readFile(stateFile);

    for (const int width : {520, 300}) {
        auto state = nlohmann::json::parse(test::readFile(stateFile));
        state["window"]["sidebarWidth"] = width;
        test::writeFile(stateFile, state.dump(2));
        ASSERT_EQ(program.run("wait 10\nquit\n", &out), 0) << out;
        EXPECT_NEAR(savedWidth(), width, 1) << "the start did not lay the sidebar out at the saved width";
    }
}

} // namespace
} // namespace ovrin
