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
        for (const char* name : {"main.frames.presented", "main.frames.whole", "main.loop.wakeups"}) {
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
    // Each blink composes the caret alone and only that goes up; the pointer crossing into the window (the click)
    // and the keyboard focus moving leave the window's picture, so they bring no whole frame either.
    EXPECT_EQ(caret.at("main.frames.whole"), 0);

    const auto idle = threeSecondsOf("");
    EXPECT_LE(idle.at("main.frames.presented"), 3) << "idle with nothing focused: at most one frame a second";
    EXPECT_LE(idle.at("main.loop.wakeups"), 10) << "a script's time wait idles as the loop does, without spinning";
    EXPECT_EQ(idle.at("main.frames.whole"), 0);
}

// The pointer moving over an empty part of the window asks for frames that change nothing on screen: they are
// built and compared, and put nothing on the window (before, each went up whole with a swap).
TEST_F(MainLoopSerialGlTest, FramesThatChangeNothingPutNothingUp) {
    test::TempDir dir("ovrin-loop-unchanged");
    test::ProgramUnderTest program(dir.path());
    std::string script = "wait 5\nwaitms 1000\nmetrics\n";
    for (int i = 0; i < 10; ++i) script += "move " + std::to_string(900 + i % 2 * 8) + " 500\nwaitms 100\n";
    std::string out;
    ASSERT_EQ(program.run(script + "quit\n", &out), 0) << out;
    const auto before = program.scriptMetrics();
    const auto after = program.exitMetrics();
    auto diff = [&](const char* name) {
        return before.count(name) && after.count(name) ? after.at(name) - before.at(name) : -1;
    };
    EXPECT_GE(diff("main.frames.presented"), 10) << program.log();
    EXPECT_GE(diff("main.frames.unchanged"), 8);
    EXPECT_EQ(diff("main.frames.whole"), 0);
}

// Xvfb offers no vertical sync: with the cap at "display", the loop follows the display's refresh itself. The
// palette's fade and its caret get their frames, at most one per refresh (before, the fade drew as fast as the
// machine could: over a thousand frames in its second).
TEST_F(MainLoopSerialGlTest, WithoutVerticalSyncAnAnimationDrawsAtTheDisplaysPace) {
    test::TempDir dir("ovrin-loop-pace");
    test::ProgramUnderTest program(dir.path());
    std::string out;
    ASSERT_EQ(program.run("wait 5\nwaitms 500\nmetrics\ncmd app.command_palette\nwaitms 1500\nquit\n", &out), 0)
        << out;
    const auto before = program.scriptMetrics();
    const auto after = program.exitMetrics();
    ASSERT_TRUE(before.count("main.frames.presented") && after.count("main.frames.presented")) << program.log();
    const double frames = after.at("main.frames.presented") - before.at("main.frames.presented");
    EXPECT_GE(frames, 5) << "the fade was drawn";
    EXPECT_LE(frames, 100) << "a second and a half at 60 Hz is 90 frames\n" << program.log();
    EXPECT_NE(program.log().find("frames are paced at the display's"), std::string::npos) << program.log();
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
