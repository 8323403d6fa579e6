#pragma once

#include "swarm/engine/SwarmSnapshot.h"

#include <cstdint>
#include <string>
#include <unordered_map>

// Numbers taken from one snapshot: how the tasks of every service stand.

namespace ovrin::swarm {

struct ReplicaCounts {
    int32_t desired = 0;
    int32_t running = 0;
    int32_t failed = 0;
    int32_t pending = 0;
    int32_t finished = 0;
};

// The tallies of every service's tasks, keyed by service id. A task whose service id is unknown is matched by its
// service name; a task matching neither is left out.
std::unordered_map<std::string, ReplicaCounts> countReplicasByService(const SwarmSnapshot& snapshot);

// How services are named in alert instances, pins and pending intents: the stack label, "/" and the name, so a
// service without a stack is "/name".
std::string serviceKey(const SwarmService& service);

} // namespace ovrin::swarm
