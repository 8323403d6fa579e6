#pragma once

#include "swarm/engine/SwarmAlertTypes.h"
#include "swarm/engine/SwarmMetrics.h"
#include "swarm/engine/SwarmSnapshot.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Measures one rule's condition on one snapshot: one candidate per service, node or cluster where the condition
// currently holds. Nothing here knows about alert phases, dwell times, silences or notifications; the evaluation
// turns candidates into alert instances. All functions are pure functions of their arguments.
//
// Some conditions are about time rather than about one snapshot (how long a task has been waiting, how many tasks
// ended within a window, how long the cluster has not answered). A snapshot cannot tell, so the caller keeps a small
// memory per cluster (TaskObservations, fed by observeTasks with every new snapshot) and the time of the last good
// poll, and passes them in.

namespace ovrin::swarm {

struct AlertCandidate {
    std::string instanceKey;  // service key, node hostname, or empty for the cluster
    std::string subject;      // display label for grouping by node
    double value = 0.0;
    std::string summary;
    bool graceSuppressed = false;
    std::string graceLabel;             // "update grace" or "drain grace"
    std::optional<int64_t> graceStart;  // 100-ns ticks since 1970 UTC: when the update began
    std::optional<int32_t> severityOverride;  // Severity
};

// Per-cluster memory of task lifecycles, kept by the caller across snapshots of one cluster and fed through
// observeTasks once per new snapshot (never for a failed poll). Times are wall-clock milliseconds since 1970.
struct TaskObservations {
    // One task seen reaching a finished state (Complete, Shutdown, Failed, Rejected, Remove, Orphaned) after the
    // first snapshot; history rows already finished when monitoring began are never recorded.
    struct Ending {
        int64_t atMs = 0;
        std::string serviceId;
        std::string serviceName;
        bool failed = false;     // Failed, Rejected or Orphaned
        bool requested = false;  // Shutdown or Remove: stopped on the orchestrator's request (update, scale, drain)
    };
    // Task id -> when the task was first seen waiting (neither running nor finished); dropped once it is not.
    std::unordered_map<std::string, int64_t> waitingSinceMs;
    // Task id -> its ending; kept for keepMs after it was seen so that windows can count tasks Docker has since
    // pruned from its history.
    std::unordered_map<std::string, Ending> endings;
    // Ids of the tasks that were finished in the last observed snapshot.
    std::unordered_set<std::string> finishedIds;
    bool primed = false;
};

// Updates the memory from a new snapshot taken at nowMs; endings older than keepMs are forgotten (pass at least the
// longest windowSec of the rule set, in milliseconds). A snapshot without any task leaves the endings alone.
void observeTasks(TaskObservations& observations, const SwarmSnapshot& snapshot, int64_t nowMs, int64_t keepMs);

// The snapshot's tasks grouped by the service they belong to (same id, or same name), built once per snapshot so
// that every rule's walk costs services + tasks instead of services x tasks. It refers into the snapshot, which must
// outlive it.
class ServiceTaskIndex final {
public:
    explicit ServiceTaskIndex(const SwarmSnapshot& snapshot);

    // Indices into snapshot.tasks of the tasks of snapshot.services[serviceIndex], in task order.
    const std::vector<int32_t>& tasksOf(size_t serviceIndex) const;
    const SwarmSnapshot& snapshot() const { return *snapshot_; }

private:
    const SwarmSnapshot* snapshot_;
    std::vector<std::vector<int32_t>> tasksByService_;
};

// What the time-based service conditions read besides the snapshot. Without an index the tasks are grouped on the
// spot; without observations the conditions that need memory (failure rate, restart storm, stuck pending) see
// nothing and yield no candidate.
struct ServiceMeasureInputs {
    const ServiceTaskIndex* taskIndex = nullptr;
    const TaskObservations* observations = nullptr;
    int64_t nowMs = 0;
};

// What the cluster conditions read besides the snapshot. On a failed poll the caller passes the last snapshot with
// its status set to Failed and its error set to the poll's message. lastGoodPollMs: when a poll last succeeded (or
// when monitoring began, while none has).
struct ClusterPollTimes {
    int64_t lastGoodPollMs = 0;
    int64_t nowMs = 0;
};

// At most one candidate.
std::vector<AlertCandidate> clusterCandidates(const AlertRule& rule, const SwarmSnapshot& snapshot,
                                              const ClusterPollTimes& times = {});
// At most one per node, in node order.
std::vector<AlertCandidate> nodeCandidates(const AlertRule& rule, const SwarmSnapshot& snapshot);
// At most one per service, in service order (service_missing: per vanished service, in the previous snapshot's
// order). replicas is countReplicasByService of the snapshot; previous may be null.
std::vector<AlertCandidate> serviceCandidates(const AlertRule& rule, const SwarmSnapshot& snapshot,
                                              const SwarmSnapshot* previous,
                                              const std::unordered_map<std::string, ReplicaCounts>& replicas,
                                              const std::set<std::string>& drainingNodes, bool groupByNode,
                                              const ServiceMeasureInputs& inputs = {});

// Hostnames and ids of the nodes in drain or pause.
std::set<std::string> drainingNodeNames(const SwarmSnapshot& snapshot);
// The one node every non-running task of the service sits on, or empty when there is none or they differ.
std::string serviceNodeLabel(const SwarmSnapshot& snapshot, const SwarmService& service);
// Marks the candidate when the service is updating (update grace) or has a task on a draining node (drain grace),
// as the rule asks.
void applyGraceCheck(AlertCandidate& candidate, const AlertRule& rule, const SwarmService& service,
                     const SwarmSnapshot& snapshot, const std::set<std::string>& drainingNodes);
// Whether some task of the service, in any state, sits on one of the nodes (by name or id).
bool hasTaskOnNodes(const SwarmSnapshot& snapshot, const SwarmService& service, const std::set<std::string>& nodes);

} // namespace ovrin::swarm
