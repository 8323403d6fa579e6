// The main loop of the real program, driven by UI-test scripts under the test's X server: what it presents while
// idle and while a caret blinks, how it survives commands that fail, and how it ends when the window is closed.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ovrin {
namespace {

// The sidebar's search field in the default 1280 x 800 window, below the menu strip.
constexpr const char* kClickSearchField = "click 120 143\n";

class MainLoopGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    }
    // The presented frames and loop wake-ups of three idle seconds after `prefix` and half a second to settle,
    // taken inside one run (its start-up frames, which vary with the machine's load, stay out of it).
    std::map<std::string, double> threeSecondsOf(const std::string& prefix) {
        test::TempDir dir("ovrin-loop");
        test::ProgramUnderTest program(dir.path());
        std::string out;
        EXPECT_EQ(program.run("wait 5\n" + prefix + "waitms 500\nmetrics\nwaitms 3000\nquit\n", &out), 0) << out;
        const auto before = program.scriptMetrics();
        const auto after = program.exitMetrics();
        std::map<std::string, double> diff;
        for (const char* name : {"main.frames.presented", "main.loop.wakeups"}) {
            const auto b = before.find(name), a = after.find(name);
            diff[name] = b != before.end() && a != after.end() ? a->second - b->second : -1;
        }
        return diff;
    }
};

TEST_F(MainLoopGlTest, ABlinkingCaretGetsItsFramesAndAnIdleWindowNone) {
    const auto caret = threeSecondsOf(kClickSearchField);
    EXPECT_GE(caret.at("main.frames.presented"), 5) << "the caret blinks twice a second";
    // Six blinks, plus the odd frame for something that really changed (a VPN report reaching the status bar);
    // a frame per loop turn would be hundreds.
    EXPECT_LE(caret.at("main.frames.presented"), 15) << "one frame per blink, not a frame per turn";
    EXPECT_LE(caret.at("main.loop.wakeups"), 30);

    const auto idle = threeSecondsOf("");
    EXPECT_LE(idle.at("main.frames.presented"), 3) << "idle with nothing focused: at most one frame a second";
    EXPECT_LE(idle.at("main.loop.wakeups"), 10) << "a script's time wait idles as the loop does, without spinning";
}

TEST_F(MainLoopGlTest, CommandsThatDoNotExistLeaveTheProgramRunning) {
    test::TempDir dir("ovrin-loop");
    test::ProgramUnderTest program(dir.path());
    std::string out;
    // The sidebar's first toolbar button (Quick Connect), whose dialog Escape closes again.
    ASSERT_EQ(program.run("wait 5\ncmd app.no_such_command\ncmd snippet.run.999999\nclick 32 101\nkey escape\n"
                          "wait 5\nquit\n",
                          &out),
              0)
        << out;
    const std::string log = program.log();
    EXPECT_NE(log.find("AppUiTest: cmd 'app.no_such_command' failed: Unknown command: app.no_such_command"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("AppUiTest: cmd 'snippet.run.999999' failed: Unknown command: snippet.run.999999"),
              std::string::npos);
    EXPECT_EQ(log.find("Fatal error"), std::string::npos) << log;
    EXPECT_NE(log.find("Ovrin shutting down"), std::string::npos);
}

TEST_F(MainLoopGlTest, ClosingTheWindowWithNoTabOpenQuitsAtOnce) {
    test::TempDir dir("ovrin-loop");
    test::ProgramUnderTest program(dir.path());
    program.start("wait 5\nwaitms 120000\nquit\n");
    ASSERT_TRUE(program.waitForLog("Entering main loop", 60000)) << program.log();
    const unsigned long window = test::windowOfProcess(program.pid(), 60000);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(test::askWindowToClose(window));
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    EXPECT_EQ(program.log().find("Question:"), std::string::npos) << "nothing to ask about";
}

} // namespace
} // namespace ovrin
