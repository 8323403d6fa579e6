/*
 * Checks the arithmetic that decides how long the main loop sleeps and when it draws.
 * computeWaitMs turns a LoopState into a wait in milliseconds, transferFrameDue spaces out
 * progress frames, and frameIntervalFor turns a frame cap into the least time between frames. The
 * clock is passed in as plain numbers, so the cases need no window and no real waiting.
 */
#include "app/FramePacing.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

// Cases set just the fields they are about; the rest keep LoopState's defaults. Designated
// initialisers must follow the order in which LoopState declares its fields.
struct WaitCase { const char* name; LoopState state; int expectedMs; };
class WaitTimeTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTimeTest, PicksTheShortestDueWait) {
    const auto& c = GetParam();
    EXPECT_EQ(computeWaitMs(c.state), c.expectedMs) << c.name;
}

// In these cases the idle wait of 1000 ms is the ceiling, and an earlier deadline shortens it. A
// paced redraw waits for the rest of its slot: 34 - (1010 - 1000) = 24. A hidden window ignores
// redraws and blinks but still honours tickDueMs: 1250 - 1000 = 250. Progress frames are 250 ms
// apart, so 100 ms after the last one 150 remain; an overdue one gives 1, not 0, so the loop still
// sleeps between polls.
INSTANTIATE_TEST_SUITE_P(MainLoop, WaitTimeTest, ::testing::Values(
    WaitCase{"script running", LoopState{.scriptActive = true, .redrawPending = true, .frameIntervalMs = 34}, 0},
    WaitCase{"script waitms idles as the loop would, up to the wait's end", LoopState{.scriptActive = true, .scriptWaitUntilMs = 4000, .nowMs = 1000}, 1000},
    WaitCase{"script waitms ending first", LoopState{.scriptActive = true, .scriptWaitUntilMs = 1300, .nowMs = 1000}, 300},
    WaitCase{"script waitms over: the next line runs at once", LoopState{.scriptActive = true, .scriptWaitUntilMs = 1000, .nowMs = 1000}, 0},
    WaitCase{"script waitms with a redraw paced at the cap", LoopState{.scriptActive = true, .scriptWaitUntilMs = 5000, .redrawPending = true, .frameIntervalMs = 17, .nowMs = 1005, .lastPresentMs = 1000}, 12},
    WaitCase{"script waitms with a blink due", LoopState{.scriptActive = true, .scriptWaitUntilMs = 5000, .animationDueMs = 1400, .nowMs = 1000}, 400},
    WaitCase{"hidden and throttled", LoopState{.visible = false, .redrawPending = true}, 1000},
    WaitCase{"hidden: a due blink does not wake it", LoopState{.visible = false, .animationDueMs = 1100, .nowMs = 1000}, 1000},
    WaitCase{"idle", LoopState{}, 1000},
    WaitCase{"redraw, no cap", LoopState{.redrawPending = true}, 0},
    WaitCase{"cap 30: rest of a 34 ms slot", LoopState{.redrawPending = true, .frameIntervalMs = 34, .nowMs = 1010, .lastPresentMs = 1000}, 24},
    WaitCase{"cap 30: slot elapsed", LoopState{.redrawPending = true, .frameIntervalMs = 34, .nowMs = 1040, .lastPresentMs = 1000}, 0},
    WaitCase{"bell keeps frames coming", LoopState{.bellAnimating = true}, 0},
    WaitCase{"caret blink due", LoopState{.animationDueMs = 1500, .nowMs = 1000}, 500},
    WaitCase{"due now", LoopState{.animationDueMs = 1000, .nowMs = 1000}, 0},
    WaitCase{"due later than the idle wake", LoopState{.animationDueMs = 9000, .nowMs = 1000}, 1000},
    WaitCase{"live tab, nothing due", LoopState{.liveWork = true}, 1000},
    WaitCase{"expiring toast", LoopState{.expiringToast = true}, 250},
    WaitCase{"transfers", LoopState{.transfersActive = true}, 250},
    WaitCase{"transfers: woken when the next progress frame is due", LoopState{.transfersActive = true, .nowMs = 1100, .lastPresentMs = 1000}, 150},
    WaitCase{"transfers: progress frame overdue, still a wait", LoopState{.transfersActive = true, .nowMs = 1400, .lastPresentMs = 1000}, 1},
    WaitCase{"transfers under a script's condition wait: polled, not drawn", LoopState{.scriptActive = true, .scriptWaitUntilMs = 1020, .transfersActive = true, .nowMs = 1000, .lastPresentMs = 990}, 20},
    WaitCase{"screensaver", LoopState{.screensaverActive = true}, 16},
    WaitCase{"no wake event type: capped", LoopState{.liveWork = true, .wakeRegistered = false}, 250},
    WaitCase{"no wake event type, nothing live", LoopState{.wakeRegistered = false}, 1000},
    WaitCase{"reconnect countdown ends before the idle wake", LoopState{.tickDueMs = 1400, .nowMs = 1000}, 400},
    WaitCase{"reconnect countdown due even while hidden", LoopState{.visible = false, .tickDueMs = 1250, .nowMs = 1000}, 250},
    WaitCase{"reconnect countdown later than the idle wake", LoopState{.tickDueMs = 5000, .nowMs = 1000}, 1000},
    WaitCase{"reconnect countdown over", LoopState{.tickDueMs = 900, .nowMs = 1000}, 0},
    WaitCase{"script waitms ends before the countdown", LoopState{.scriptActive = true, .scriptWaitUntilMs = 1100, .tickDueMs = 1400, .nowMs = 1000}, 100}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest accepts only letters, digits and underscores here, and names must stay unique
        // after the replacement: "cap 30: slot elapsed" becomes cap_30__slot_elapsed. The cast is
        // needed because isalnum is undefined for negative char values.
        for (auto& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(TransferFrameTest, ProgressIsDrawnFourTimesASecondHoweverOftenTheLoopWakes) {
    struct Case { bool active; uint64_t now; uint64_t lastPresent; bool due; };
    // The limit is inclusive: 249 ms after the last frame is too early, 250 is due. Without active
    // transfers no gap makes a frame due.
    const Case cases[] = {{true, 1020, 1000, false}, {true, 1249, 1000, false}, {true, 1250, 1000, true},
                          {true, 5000, 1000, true},  {false, 5000, 1000, false}};
    for (const auto& c : cases)
        EXPECT_EQ(transferFrameDue(c.active, c.now, c.lastPresent), c.due) << c.active << " " << c.now;
    // A loop woken every 20 ms through a second of transfers draws three progress frames after the one it started
    // with, not fifty.
    int frames = 0;
    uint64_t last = 0;
    // Wakes fall on multiples of 20, so the first one at least 250 ms after 0 is 260; the next
    // frames come at 520 and 780, and a fourth would need 1040.
    for (uint64_t now = 20; now <= 1000; now += 20)
        if (transferFrameDue(true, now, last)) {
            ++frames;
            last = now;
        }
    EXPECT_EQ(frames, 3);
}

// Intervals are whole milliseconds rounded up, so a cap is never exceeded: 1000 / 60 gives 17 and
// 1000 / 30 gives 34. A result of 0 means no pacing. The battery flag holds "display" to 17 but
// leaves the slower 34 alone.
TEST(FrameIntervalTest, CapsAndBatteryProfile) {
    EXPECT_EQ(frameIntervalFor("60", false), 17u);
    EXPECT_EQ(frameIntervalFor("30", false), 34u);
    EXPECT_EQ(frameIntervalFor("display", false), 0u);
    EXPECT_EQ(frameIntervalFor("display", true), 17u);
    EXPECT_EQ(frameIntervalFor("30", true), 34u);
    // Without vertical sync, "display" follows the display's refresh; the stricter caps stay theirs.
    EXPECT_EQ(frameIntervalFor("display", false, 17), 17u);
    EXPECT_EQ(frameIntervalFor("display", false, 7), 7u);
    EXPECT_EQ(frameIntervalFor("display", true, 7), 17u);
    EXPECT_EQ(frameIntervalFor("30", false, 17), 34u);
    // The refresh interval counts for "display" alone: a slower display does not stretch the 60
    // cap from 17 to 34.
    EXPECT_EQ(frameIntervalFor("60", false, 34), 17u);
}

} // namespace
} // namespace ovrin
