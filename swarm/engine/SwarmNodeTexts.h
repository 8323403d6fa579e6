#pragma once

#include <cstdint>
#include <string>

// The words the dashboard shows for a node's state and availability; the engine's node alert summaries use the
// same words. Arguments are NodeState and NodeAvailability values as int32.

namespace ovrin::swarm {

// "Down", "Ready", "Disconnected"; "Unknown" for any other value.
std::string nodeStateTitle(int32_t state);
// "active", "pause", "drain"; "unknown" for any other value.
std::string nodeAvailabilityName(int32_t availability);

} // namespace ovrin::swarm
