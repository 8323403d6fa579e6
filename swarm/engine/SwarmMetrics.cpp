/*
 * Sorts the tasks of one snapshot into per-service tallies and builds the two text forms of a
 * service's name. countReplicasByService first lays down a tally with the desired count for each
 * service, so one without tasks still has an entry, then hands each task it can place to
 * tallyTask. Nothing is kept between calls.
 */
#include "swarm/engine/SwarmMetrics.h"

namespace ovrin::swarm {

namespace {

// The window is inclusive: with a poll at 1000000 ms, a failure since 700000 still counts and one
// since 699999 does not. A zero time on either side counts as not recent.
bool failedRecently(const SwarmTask& task, int64_t polledAtMs) {
    const bool failing = task.currentState == TaskState::Failed || task.currentState == TaskState::Rejected ||
                         task.currentState == TaskState::Orphaned;
    return failing && task.stateSinceMs > 0 && polledAtMs > 0 &&
           polledAtMs - task.stateSinceMs <= kRecentFailureWindowSec * 1000;
}

void tallyTask(ReplicaCounts& counts, const SwarmTask& task, int64_t polledAtMs) {
    // Runs before the early return below, so a failed task whose desired state is already Shutdown
    // adds to both recentFailures and finished. The other four tallies never overlap.
    if (failedRecently(task, polledAtMs)) ++counts.recentFailures;
    if (task.desiredState == TaskState::Shutdown || task.desiredState == TaskState::Remove) {
        ++counts.finished;
        return;
    }
    switch (task.currentState) {
    case TaskState::Running: ++counts.running; break;
    case TaskState::Failed:
    case TaskState::Rejected:
    case TaskState::Orphaned: ++counts.failed; break;
    case TaskState::Complete:
    case TaskState::Shutdown:
    case TaskState::Remove: ++counts.finished; break;
    default: ++counts.pending; break;
    }
}

} // namespace

std::unordered_map<std::string, ReplicaCounts> countReplicasByService(const SwarmSnapshot& snapshot) {
    std::unordered_map<std::string, ReplicaCounts> counts;
    std::unordered_map<std::string, std::string> idByName;
    counts.reserve(snapshot.services.size());
    for (const SwarmService& service : snapshot.services) {
        counts.try_emplace(service.id, ReplicaCounts{.desired = service.desiredReplicas});
        if (!service.name.empty()) idByName.try_emplace(service.name, service.id);
    }
    for (const SwarmTask& task : snapshot.tasks) {
        auto entry = counts.find(task.serviceId);
        if (entry == counts.end()) {
            const auto named = idByName.find(task.serviceName);
            if (named == idByName.end()) continue;
            entry = counts.find(named->second);
            if (entry == counts.end()) continue;
        }
        tallyTask(entry->second, task, snapshot.polledAtMs);
    }
    return counts;
}

std::string serviceKey(const SwarmService& service) { return service.stack + "/" + service.name; }

std::string serviceDisplayName(const SwarmService& service) {
    return service.stack.empty() ? service.name : service.stack + "/" + service.name;
}

} // namespace ovrin::swarm
