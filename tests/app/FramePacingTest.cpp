#include "app/FramePacing.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

struct WaitCase { const char* name; LoopState state; int expectedMs; };
class WaitTimeTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTimeTest, PicksTheShortestDueWait) {
    const auto& c = GetParam();
    EXPECT_EQ(computeWaitMs(c.state), c.expectedMs) << c.name;
}

INSTANTIATE_TEST_SUITE_P(MainLoop, WaitTimeTest, ::testing::Values(
    WaitCase{"script running", LoopState{.scriptActive = true, .redrawPending = true, .frameIntervalMs = 34}, 0},
    WaitCase{"script waitms is paced", LoopState{.scriptActive = true, .scriptWaitingForTime = true, .nowMs = 1005, .lastPresentMs = 1000}, 12},
    WaitCase{"hidden and throttled", LoopState{.visible = false, .redrawPending = true}, 1000},
    WaitCase{"idle", LoopState{}, 1000},
    WaitCase{"redraw, no cap", LoopState{.redrawPending = true}, 0},
    WaitCase{"cap 30: rest of a 34 ms slot", LoopState{.redrawPending = true, .frameIntervalMs = 34, .nowMs = 1010, .lastPresentMs = 1000}, 24},
    WaitCase{"cap 30: slot elapsed", LoopState{.redrawPending = true, .frameIntervalMs = 34, .nowMs = 1040, .lastPresentMs = 1000}, 0},
    WaitCase{"bell keeps frames coming", LoopState{.bellAnimating = true}, 0},
    WaitCase{"live focused tab", LoopState{.liveWork = true, .windowFocused = true}, 250},
    WaitCase{"live tab, unfocused window", LoopState{.liveWork = true}, 1000},
    WaitCase{"live focused tab, reduced animations", LoopState{.liveWork = true, .windowFocused = true, .reduceAnimations = true}, 1000},
    WaitCase{"text field focused", LoopState{.textInputFocused = true}, 250},
    WaitCase{"expiring toast", LoopState{.expiringToast = true}, 250},
    WaitCase{"transfers", LoopState{.transfersActive = true}, 250},
    WaitCase{"screensaver", LoopState{.screensaverActive = true}, 16},
    WaitCase{"no wake event type: capped", LoopState{.liveWork = true, .wakeRegistered = false}, 250},
    WaitCase{"no wake event type, nothing live", LoopState{.wakeRegistered = false}, 1000}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (auto& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(FrameIntervalTest, CapsAndBatteryProfile) {
    EXPECT_EQ(frameIntervalFor("60", false), 17u);
    EXPECT_EQ(frameIntervalFor("30", false), 34u);
    EXPECT_EQ(frameIntervalFor("display", false), 0u);
    EXPECT_EQ(frameIntervalFor("display", true), 17u);
    EXPECT_EQ(frameIntervalFor("30", true), 34u);
}

} // namespace
} // namespace ovrin
