#pragma once

#include <cstdint>

namespace ovrin {

// Registers the one SDL event type that background wake requests push and installs the handler that pushes it.
// Returns the type, or 0 when SDL has no event type left; requests then only set their flags and the loop caps its
// wait instead.
uint32_t installWakeEventHandler();

} // namespace ovrin
