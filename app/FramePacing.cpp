#include "app/FramePacing.h"

#include <algorithm>

namespace ovrin {

namespace {

constexpr int kIdleWaitMs = 1000;
constexpr int kScreensaverWaitMs = 16;
constexpr int kBusyWaitMs = 250;
// Without vertical sync (as under Xvfb) a pending script time-wait is still paced at about 60 wakes a second.
constexpr uint32_t kScriptPaceMs = 17;

int restOfSlot(const LoopState& s, uint32_t interval) {
    const uint64_t elapsed = s.nowMs >= s.lastPresentMs ? s.nowMs - s.lastPresentMs : 0;
    return elapsed < interval ? static_cast<int>(interval - elapsed) : 0;
}

} // namespace

uint32_t frameIntervalFor(const std::string& fpsCap, bool batteryProfile) {
    uint32_t interval = 0;
    if (fpsCap == "60") interval = 17;
    else if (fpsCap == "30") interval = 34;
    if (batteryProfile && interval < 17) interval = 17;
    return interval;
}

int computeWaitMs(const LoopState& s) {
    if (s.scriptActive && !s.scriptWaitingForTime) return 0;
    if (s.scriptActive) return restOfSlot(s, std::max(s.frameIntervalMs, kScriptPaceMs));
    if (!s.visible) return kIdleWaitMs;

    int wait;
    if (s.redrawPending || s.bellAnimating) {
        wait = s.frameIntervalMs ? restOfSlot(s, s.frameIntervalMs) : 0;
    } else {
        wait = s.screensaverActive ? kScreensaverWaitMs : kIdleWaitMs;
        const bool busy = (s.liveWork && s.windowFocused && !s.reduceAnimations) || s.textInputFocused ||
                          s.expiringToast || s.transfersActive;
        if (busy) wait = std::min(wait, kBusyWaitMs);
    }
    if (!s.wakeRegistered && s.liveWork) wait = std::min(wait, kBusyWaitMs);
    return wait;
}

} // namespace ovrin
