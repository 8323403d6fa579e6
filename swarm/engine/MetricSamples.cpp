#include "swarm/engine/MetricSamples.h"

#include "swarm/engine/SwarmMetrics.h"

namespace ovrin::swarm {

namespace {

bool isFailing(TaskState state) {
    return state == TaskState::Failed || state == TaskState::Rejected || state == TaskState::Orphaned;
}

bool isPendingState(TaskState state) {
    return state == TaskState::Unknown || (state >= TaskState::New && state <= TaskState::Starting);
}

void countServices(const SwarmSnapshot& snapshot, HealthCounts& counts) {
    const auto replicas = countReplicasByService(snapshot);
    counts.servicesTotal = static_cast<int32_t>(snapshot.services.size());
    for (const SwarmService& service : snapshot.services) {
        int32_t desired = 0;
        int32_t running = 0;
        int32_t recentFailures = 0;
        if (auto it = replicas.find(service.id); it != replicas.end()) {
            desired = it->second.desired;
            running = it->second.running;
            recentFailures = it->second.recentFailures;
        }
        switch (service.updateState) {
        case UpdateState::Updating:
        case UpdateState::RollbackStarted:
            ++counts.servicesUpdating;
            break;
        case UpdateState::Paused:
        case UpdateState::RollbackPaused:
            ++counts.servicesPaused;
            break;
        default:
            // A service whose tasks keep failing has not converged, whatever the instant's running count says.
            if (desired > 0 && (running < desired || recentFailures > 0))
                ++counts.servicesDegraded;
            else
                ++counts.servicesConverged;
            break;
        }
    }
}

} // namespace

HealthCounts serviceHealthCounts(const SwarmSnapshot& snapshot) {
    HealthCounts counts;
    countServices(snapshot, counts);
    for (const SwarmTask& task : snapshot.tasks) {
        if (task.currentState == TaskState::Running)
            ++counts.tasksRunning;
        else if (isFailing(task.currentState))
            ++counts.tasksFailed;
        else if (isPendingState(task.currentState))
            ++counts.tasksPending;
    }
    counts.nodesTotal = static_cast<int32_t>(snapshot.nodes.size());
    for (const SwarmNode& node : snapshot.nodes) {
        if (node.isManager) {
            ++counts.managers;
            if (node.reachability == NodeReachability::Reachable) ++counts.managersReachable;
        }
        if (node.state == NodeState::Down || node.state == NodeState::Disconnected)
            ++counts.nodesDown;
        else if (node.state == NodeState::Ready)
            (node.availability == NodeAvailability::Pause || node.availability == NodeAvailability::Drain
                 ? counts.nodesUnavailable
                 : counts.nodesReady)++;
        else
            ++counts.nodesOther;
    }
    return counts;
}

std::vector<MetricSample> metricSamples(const SwarmSnapshot& snapshot, int alertsFiring,
                                        const std::set<std::string>& pinnedServiceKeys) {
    const HealthCounts counts = serviceHealthCounts(snapshot);
    std::vector<MetricSample> samples;
    samples.reserve(7 + pinnedServiceKeys.size());
    samples.push_back({"nodes_ready", {}, static_cast<double>(counts.nodesReady)});
    samples.push_back({"nodes_total", {}, static_cast<double>(counts.nodesTotal)});
    samples.push_back({"services_converged", {}, static_cast<double>(counts.servicesConverged)});
    samples.push_back({"services_total", {}, static_cast<double>(counts.servicesTotal)});
    samples.push_back({"tasks_running", {}, static_cast<double>(counts.tasksRunning)});
    samples.push_back({"tasks_failed", {}, static_cast<double>(counts.tasksFailed)});
    samples.push_back({"alerts_firing", {}, static_cast<double>(alertsFiring)});
    if (pinnedServiceKeys.empty()) return samples;
    const auto replicas = countReplicasByService(snapshot);
    for (const SwarmService& service : snapshot.services) {
        const std::string key = serviceKey(service);
        if (pinnedServiceKeys.count(key) == 0) continue;
        const auto it = replicas.find(service.id);
        samples.push_back({"running_replicas", key, it != replicas.end() ? static_cast<double>(it->second.running) : 0.0});
    }
    return samples;
}

} // namespace ovrin::swarm
