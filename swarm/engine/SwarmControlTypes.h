#pragma once

#include <cstdint>
#include <string>

// What the user asks of a cluster (a control action) and what a successful action is expected to bring about (a
// pending intent). Shared by the controller, the manager's convergence watch and the dashboard.

namespace ovrin::swarm {

enum class ControlActionKind : int32_t {
    Scale = 0,
    Redeploy = 1,
    Rollback = 2,
    Drain = 3,
    Pause = 4,
    Activate = 5,
    Promote = 6,
    Demote = 7,
    Remove = 8,
};

struct ControlAction {
    std::string label;
    int32_t kind = 0;  // ControlActionKind
    std::string clusterDefId;
    std::string clusterName;
    // What the user sees and what the audit trail, the confirmation and the pending intent are keyed by: a service
    // key ("stack/name", or "/name" without a stack) or a node's host name.
    std::string target;
    std::string command;
    std::string dockerCommand;
    bool dangerous = false;
    int32_t timeoutMs = 30000;
    int32_t replicas = 0;
    // What the Docker client is given: the service's Docker name, or the node's ID. Host names and service keys are
    // neither unique nor names the client accepts, and they come from the cluster, so they never reach the command.
    std::string dockerTarget;
};

struct PendingIntent {
    std::string target;
    int32_t kind = 0;  // ControlActionKind
    int32_t expectedReplicas = 0;
    int32_t expectedAvailability = 0;  // NodeAvailability
    int64_t startedNs = 0;
    int64_t deadlineNs = 0;
    int32_t runningBefore = 0;
    // The action's dockerTarget: node intents find their node by this ID.
    std::string dockerTarget;
};

} // namespace ovrin::swarm
