// The main loop of the real program, driven by UI-test scripts under the test's X server: how it survives commands
// that fail, and how it ends when the window is closed.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin {
namespace {

class MainLoopGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    }
};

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
