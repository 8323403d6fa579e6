#pragma once

#include "swarm/engine/SwarmSnapshot.h"

#include <cstdint>
#include <string>
#include <vector>

// Turning raw poll results into words: the lines of a cluster's event log between two snapshots, and the kind of a
// failed poll, which decides failover.

namespace ovrin::swarm {

enum class ChangeEventKind : int32_t {
    ServiceCreated = 0,
    ServiceRemoved = 1,
    ServiceScaled = 2,
    ServiceImageChanged = 3,
    ServiceUpdateStateChanged = 4,
    TaskFailed = 5,
    TaskRunning = 6,
    NodeJoined = 7,
    NodeLeft = 8,
    NodeStateChanged = 9,
    NodeAvailabilityChanged = 10,
    NodeBecameLeader = 11,
    ClusterReachabilityChanged = 12,
};

struct ChangeEvent {
    int32_t kind = 0;      // ChangeEventKind
    int32_t severity = 0;  // 0 info, 1 warning, 2 critical
    std::string subject;
    std::string text;
    int64_t atMs = 0;
    int32_t count = 1;
};

enum class PollFailureKind : int32_t {
    TransportDead = 1,
    DockerMissing = 2,
    NotAManager = 3,
    NotInASwarm = 4,
    QuorumLost = 5,
};

std::vector<ChangeEvent> diffSnapshots(const SwarmSnapshot& previous, const SwarmSnapshot& next);
std::string taskLabel(const SwarmTask& task);
std::string nodeStateName(NodeState state);
std::string updateStateName(UpdateState state);

PollFailureKind classifyPollFailure(const std::string& errorText);
std::string pollFailureReason(PollFailureKind kind);

bool containsIgnoreCase(const std::string& text, const std::string& needle);
std::string toLowerCopy(const std::string& text);

} // namespace ovrin::swarm
