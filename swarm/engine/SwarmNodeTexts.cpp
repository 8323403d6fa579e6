/*
 * Turns the int32 node values into words by casting them back to their enums; a number without a
 * case of its own reaches the default, so callers get text for unexpected values too.
 */
#include "swarm/engine/SwarmNodeTexts.h"

#include "swarm/engine/SwarmSnapshot.h"

namespace ovrin::swarm {

std::string nodeStateTitle(int32_t state) {
    switch (static_cast<NodeState>(state)) {
    case NodeState::Down: return "Down";
    case NodeState::Ready: return "Ready";
    case NodeState::Disconnected: return "Disconnected";
    default: return "Unknown";
    }
}

std::string nodeAvailabilityName(int32_t availability) {
    switch (static_cast<NodeAvailability>(availability)) {
    case NodeAvailability::Active: return "active";
    case NodeAvailability::Pause: return "pause";
    case NodeAvailability::Drain: return "drain";
    default: return "unknown";
    }
}

} // namespace ovrin::swarm
