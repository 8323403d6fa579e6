#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One poll of one Docker Swarm cluster, as the Docker command-line client printed it: the cluster facts of docker
// info, every node, every service and the tasks of the services, with how well the poll went. Snapshots are built
// on a monitor thread, then published as shared pointers to a constant snapshot and only read.

namespace ovrin::swarm {

enum class NodeRole : int32_t { Unknown = 0, Manager = 1, Worker = 2 };
enum class NodeAvailability : int32_t { Unknown = 0, Active = 1, Pause = 2, Drain = 3 };
enum class NodeState : int32_t { Unknown = 0, Down = 1, Ready = 2, Disconnected = 3 };
enum class NodeReachability : int32_t { Unknown = 0, Unreachable = 1, Reachable = 2 };
enum class ServiceMode : int32_t { Unknown = 0, Replicated = 1, Global = 2 };
enum class UpdateState : int32_t {
    None = 0,
    Unknown = 1,
    Updating = 2,
    Paused = 3,
    Completed = 4,
    RollbackStarted = 5,
    RollbackPaused = 6,
    RollbackCompleted = 7,
};
enum class TaskState : int32_t {
    Unknown = 0,
    New = 1,
    Allocated = 2,
    Pending = 3,
    Assigned = 4,
    Accepted = 5,
    Preparing = 6,
    Ready = 7,
    Starting = 8,
    Running = 9,
    Complete = 10,
    Shutdown = 11,
    Failed = 12,
    Rejected = 13,
    Remove = 14,
    Orphaned = 15,
};
enum class SnapshotStatus : int32_t { Ok = 0, Partial = 1, Failed = 2 };

struct SwarmNode {
    std::string id;
    std::string hostname;
    NodeRole role = NodeRole::Unknown;
    NodeAvailability availability = NodeAvailability::Unknown;
    NodeState state = NodeState::Unknown;
    std::string message;
    std::string addr;
    bool isManager = false;
    bool leader = false;
    NodeReachability reachability = NodeReachability::Unknown;
    std::string managerAddr;
    int64_t nanoCpus = 0;
    int64_t memoryBytes = 0;
    std::string engineVersion;
    std::string os;
    std::string architecture;
    std::map<std::string, std::string> labels;
    int64_t versionIndex = 0;
    // Derived from the snapshot's tasks by deriveSnapshotCounts.
    int32_t runningTasks = 0;
    int64_t reservedNanoCpus = 0;
    int64_t reservedMemoryBytes = 0;
};

struct ServicePort {
    std::string protocol;
    int32_t targetPort = 0;
    int32_t publishedPort = 0;
    std::string publishMode;
};

struct SwarmService {
    std::string id;
    std::string name;
    std::string stack;
    ServiceMode mode = ServiceMode::Unknown;
    int32_t desiredReplicas = 0;
    std::string image;
    std::string imageDigest;
    std::vector<ServicePort> ports;
    std::vector<std::string> constraints;
    int64_t limitNanoCpus = 0;
    int64_t limitMemoryBytes = 0;
    int64_t reservedNanoCpus = 0;
    int64_t reservedMemoryBytes = 0;
    UpdateState updateState = UpdateState::None;
    std::string updateStartedAt;
    std::string updateMessage;
    bool hasPreviousSpec = false;
    std::string updatedAt;
    int64_t versionIndex = 0;
    std::map<std::string, std::string> labels;
};

struct SwarmTask {
    std::string id;
    std::string name;
    std::string serviceId;
    std::string serviceName;
    std::string nodeId;
    std::string nodeName;
    int32_t slot = 0;
    std::string image;
    TaskState currentState = TaskState::Unknown;
    TaskState desiredState = TaskState::Unknown;
    std::string error;
    std::string containerId;
    int32_t exitCode = 0;
    bool hasExitCode = false;
    std::string timestamp;
    // How long the task had been in its current state when it was listed, from the listing's "Failed 3 seconds
    // ago"; -1 when the listing did not say.
    int64_t stateAgeSec = -1;
    // Wall-clock ms since 1970 when the task entered its current state; 0 when unknown. The monitor stamps it from
    // the age at the time of the listing, so the tasks a later poll carries over keep their true times.
    int64_t stateSinceMs = 0;
};

struct SwarmSnapshot {
    std::string clusterId;
    std::string clusterName;
    std::string localNodeId;
    std::string localNodeState;
    bool controlAvailable = false;
    int32_t managerCount = 0;
    int32_t nodeCount = 0;
    std::string swarmError;
    std::string serverVersion;
    std::string hostName;
    std::vector<SwarmNode> nodes;
    std::vector<SwarmService> services;
    std::vector<SwarmTask> tasks;
    int64_t sequence = 0;
    int64_t polledAtMs = 0;
    SnapshotStatus status = SnapshotStatus::Failed;
    std::string error;
    bool partial = false;
    int32_t consecutiveFailures = 0;
};

// Parsers of the Docker client's JSON. None throws, locks or keeps state; bad input gives empty values.
bool parseDockerInfo(const std::string& text, SwarmSnapshot& snapshot);
bool parseNodes(const std::string& text, std::vector<SwarmNode>& nodes);
bool parseServices(const std::string& text, std::vector<SwarmService>& services);
bool parseServicePsRows(const std::string& text, std::vector<SwarmTask>& tasks);
bool parseTaskInspect(const std::string& text, std::vector<SwarmTask>& tasks);

NodeRole parseNodeRole(const std::string& text);
NodeAvailability parseNodeAvailability(const std::string& text);
NodeState parseNodeState(const std::string& text);
NodeReachability parseReachability(const std::string& text);
UpdateState parseUpdateState(const std::string& text);
TaskState parseTaskState(const std::string& text);
// The age in a task listing's state text ("Running 5 seconds ago", "Failed about a minute ago", "Complete 3 hours
// ago"), in seconds, rounded down as the Docker client rounded it; -1 when the text holds none.
int64_t parseStateAgeSec(const std::string& text);
// Sets every task's stateSinceMs from its age, as seen at `listedAtMs`.
void stampTaskStates(SwarmSnapshot& snapshot, int64_t listedAtMs);

void splitImageDigest(const std::string& reference, std::string& image, std::string& digest);
void splitTaskName(const std::string& name, std::string& serviceName, int32_t& slot);

// Recomputes the per-node running and reserved sums and the desired count of global services from the tasks.
void deriveSnapshotCounts(SwarmSnapshot& snapshot);

// Replaces the tasks from the output of the task poll and re-derives the counts; false when it was not fully usable.
bool applyTaskOutput(SwarmSnapshot& snapshot, const std::string& output);

} // namespace ovrin::swarm
