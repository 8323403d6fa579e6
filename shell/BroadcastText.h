#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ovrin {

// The words of the broadcast bar and of its confirmation.

// What the bar says about the sessions receiving input (mode 1: only the broadcast group).
std::string broadcastBarText(size_t count, int mode);
// The bar's note on sessions that went live after broadcast started; empty when none waits.
std::string broadcastWaitingText(size_t waiting);
// The confirmation's message: the number of sessions and the first eight names.
std::string broadcastConfirmMessage(const std::vector<std::string>& names);

} // namespace ovrin
