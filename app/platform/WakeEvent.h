#pragma once

#include <cstdint>

namespace ovrin {

// Registers the one window-system event type that background wake requests post. Returns the type, or 0 (after an
// error line in the log) when no event type is left.
uint32_t registerWakeEventType();

// Any thread: posts one event of the registered type, tagged with the wake source, and counts it in
// "main.wake_events". Waking the event queue ends the main loop's wait.
void postWakeEvent(uint32_t type, int32_t source);

} // namespace ovrin
