#pragma once

#include "swarm/engine/SwarmChangeEvents.h"

#include <cstdint>
#include <deque>

// One cluster's event log: the change lines between its snapshots and the manager's own reachability lines, oldest
// first, bounded, with an immediate repeat folded into the newest line as a count.

namespace ovrin::swarm {

struct SwarmSnapshot;

struct EventLog {
    std::deque<ChangeEvent> items;
    int64_t capacity = 500;
    // Every append counts, folded or not, so a reader can tell the log moved even when its size did not.
    int64_t appended = 0;

    void append(ChangeEvent event);
    void appendChanges(const SwarmSnapshot& previous, const SwarmSnapshot& next);
};

} // namespace ovrin::swarm
