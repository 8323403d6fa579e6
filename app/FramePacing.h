#pragma once

#include <cstdint>
#include <string>

namespace ovrin {

// What the main loop knows when it decides how long it may sleep.
struct LoopState {
    bool scriptActive = false;          // the UI-test driver holds script lines
    uint64_t scriptWaitUntilMs = 0;     // ... and a "waitms" holds them until then (0: none): the loop runs as it
                                        // would without a script, waking at that time at the latest
    bool visible = true;                // not throttled, or the window is neither minimised, hidden nor occluded
    bool redrawPending = false;
    bool bellAnimating = false;
    bool screensaverActive = false;
    bool liveWork = false;              // the active tab holds a live session
    uint64_t animationDueMs = 0;        // when a widget's picture changes by itself (a blink, a countdown); 0: never
    bool expiringToast = false;
    bool transfersActive = false;
    bool wakeRegistered = true;         // background threads can wake the loop
    uint64_t tickDueMs = 0;             // the per-iteration work has a countdown ending then, seen or not; 0: none
    uint32_t frameIntervalMs = 0;       // 0: no cap beyond vertical sync
    uint64_t nowMs = 0;
    uint64_t lastPresentMs = 0;
};

// The frame interval of "power.fps_cap": "60" -> 17 ms, "30" -> 34 ms, anything else ("display") the display's
// own pace, `displayIntervalMs`: 0 where vertical sync paces the frames, one refresh of the display where nothing
// does (without it an animation would draw as fast as the machine can). The battery profile raises intervals below
// 17 ms to 17 ms.
uint32_t frameIntervalFor(const std::string& fpsCap, bool batteryProfile, uint32_t displayIntervalMs = 0);

// Milliseconds the loop may wait for an event; 0 means do not wait.
int computeWaitMs(const LoopState& s);

// How often running transfers redraw their progress.
constexpr uint64_t kTransferFrameMs = 250;
// Whether running transfers want a frame now to move their progress: when the last one is kTransferFrameMs old. A
// loop woken more often (a script polling its condition, a terminal's data) draws no extra frames for them.
bool transferFrameDue(bool transfersActive, uint64_t nowMs, uint64_t lastPresentMs);

} // namespace ovrin
