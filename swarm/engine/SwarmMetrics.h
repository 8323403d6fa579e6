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
    // Tasks that failed (or were rejected or orphaned) within kRecentFailureWindowSec before the poll, whatever
    // became of them since: a service that keeps restarting is not healthy at the instant all its replicas run.
    int32_t recentFailures = 0;
};

// The window of the restart-storm rule as the rule set ships: failures this recent still count against a service.
inline constexpr int64_t kRecentFailureWindowSec = 300;

// The tallies of every service's tasks, keyed by service id. A task whose service id is unknown is matched by its
// service name; a task matching neither is left out.
std::unordered_map<std::string, ReplicaCounts> countReplicasByService(const SwarmSnapshot& snapshot);

// How services are named in alert instances, pins and pending intents: the stack label, "/" and the name, so a
// service without a stack is "/name".
std::string serviceKey(const SwarmService& service);
// How services are named to people (the dashboard's dialogs, control-action log lines and audit rows): "stack/name",
// or the name alone for a service outside any stack.
std::string serviceDisplayName(const SwarmService& service);

} // namespace ovrin::swarm
