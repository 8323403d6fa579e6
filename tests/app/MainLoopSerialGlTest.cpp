// The main loop of the real program, counted against wall-clock time: what it presents while idle and while a caret
// blinks. Other tests loading every core would stretch those three seconds, so these run while nothing else runs.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace ovrin {
namespace {

// The sidebar's search field in the default 1280 x 800 window, below the menu strip.
constexpr const char* kClickSearchField = "click 120 143\n";

class MainLoopSerialGlTest : public ::testing::Test {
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

TEST_F(MainLoopSerialGlTest, ABlinkingCaretGetsItsFramesAndAnIdleWindowNone) {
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

// A script that waits for a condition looks at it every few milliseconds; while nothing changes, those looks draw
// nothing (before, each one drew a frame: fifty a second).
TEST_F(MainLoopSerialGlTest, AScriptLookingForAFileDrawsNoFrameWhileItWaits) {
    test::TempDir dir("ovrin-loop-poll");
    test::ProgramUnderTest program(dir.path());
    const auto marker = dir.path() / "go";
    program.start("wait 5\nwaitms 500\nmetrics\nwaituntil 120000 file " + marker.string() + "\nquit\n");
    ASSERT_TRUE(program.waitForLog("Metrics now: ", 120000)) << program.log();
    // The interval measured: the script keeps looking for the file all through it.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    test::writeFile(marker, "");
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    const auto before = program.scriptMetrics();
    const auto after = program.exitMetrics();
    ASSERT_TRUE(before.count("main.frames.presented") && after.count("main.frames.presented")) << program.log();
    EXPECT_LE(after.at("main.frames.presented") - before.at("main.frames.presented"), 4) << program.log();
    EXPECT_GE(after.at("main.loop.wakeups") - before.at("main.loop.wakeups"), 20) << "the script did look meanwhile";
}

} // namespace
} // namespace ovrin
