#include "app/FramePacing.h"

#include <algorithm>

namespace ovrin {

namespace {

constexpr int kIdleWaitMs = 1000;
constexpr int kScreensaverWaitMs = 16;
constexpr int kBusyWaitMs = 250;

int restOfSlot(const LoopState& s, uint32_t interval) {
    const uint64_t elapsed = s.nowMs >= s.lastPresentMs ? s.nowMs - s.lastPresentMs : 0;
    return elapsed < interval ? static_cast<int>(interval - elapsed) : 0;
}

int until(const LoopState& s, uint64_t atMs, int cap) {
    if (atMs <= s.nowMs) return 0;
    return static_cast<int>(std::min<uint64_t>(atMs - s.nowMs, static_cast<uint64_t>(cap)));
}

// The wait of the loop itself, as if no script were held.
int loopWait(const LoopState& s) {
    if (!s.visible) return kIdleWaitMs;
    int wait;
    if (s.redrawPending || s.bellAnimating) {
        wait = s.frameIntervalMs ? restOfSlot(s, s.frameIntervalMs) : 0;
    } else {
        wait = s.screensaverActive ? kScreensaverWaitMs : kIdleWaitMs;
        if (s.animationDueMs != 0) wait = until(s, s.animationDueMs, wait);
        if (s.expiringToast) wait = std::min(wait, kBusyWaitMs);
        // Woken when the next progress frame is due, and not before: an early wake would find it not yet due.
        if (s.transfersActive) wait = std::max(1, until(s, s.lastPresentMs + kTransferFrameMs, wait));
    }
    if (!s.wakeRegistered && s.liveWork) wait = std::min(wait, kBusyWaitMs);
    return wait;
}

} // namespace

uint32_t frameIntervalFor(const std::string& fpsCap, bool batteryProfile, uint32_t displayIntervalMs) {
    uint32_t interval = displayIntervalMs;
    if (fpsCap == "60") interval = 17;
    else if (fpsCap == "30") interval = 34;
    if (batteryProfile && interval < 17) interval = 17;
    return interval;
}

bool transferFrameDue(bool transfersActive, uint64_t nowMs, uint64_t lastPresentMs) {
    return transfersActive && nowMs >= lastPresentMs + kTransferFrameMs;
}

int computeWaitMs(const LoopState& s) {
    const bool scriptWaiting = s.scriptActive && s.scriptWaitUntilMs != 0;
    if (s.scriptActive && !scriptWaiting) return 0;
    int wait = loopWait(s);
    // A reconnect wait ends on time whether or not anything is drawn.
    if (s.tickDueMs != 0) wait = until(s, s.tickDueMs, wait);
    return scriptWaiting ? until(s, s.scriptWaitUntilMs, wait) : wait;
}

} // namespace ovrin
