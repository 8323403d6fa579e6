#pragma once

// The large swarm the swarm timing programs share: 1,000 services in 20 stacks, 200 nodes (3 managers, a few
// draining, some on another engine version) and 10,000 tasks, most shut down, some running, failed, pending or
// rejected. `variant` renames every tenth task, so consecutive polls differ the way a busy swarm's do.

#include "swarm/engine/SwarmSnapshot.h"

#include <cstdint>
#include <string>

namespace ovrin::swarm::bench {

inline constexpr int kServices = 1000;
inline constexpr int kNodes = 200;
inline constexpr int kTasks = 10000;

inline SwarmSnapshot largeSwarmSnapshot(int64_t polledAtMs, int variant) {
    SwarmSnapshot s;
    s.status = SnapshotStatus::Ok;
    s.polledAtMs = polledAtMs;
    for (int i = 0; i < kNodes; ++i) {
        SwarmNode n;
        n.id = "node" + std::to_string(i);
        n.hostname = "node-" + std::to_string(i);
        n.isManager = i < 3;
        n.leader = i == 0;
        n.reachability = NodeReachability::Reachable;
        n.state = NodeState::Ready;
        n.availability = i % 50 == 7 ? NodeAvailability::Drain : NodeAvailability::Active;
        n.nanoCpus = 4'000'000'000;
        n.reservedNanoCpus = 1'000'000'000;
        n.engineVersion = i % 40 == 3 ? "25.0.1" : "24.0.7";
        s.nodes.push_back(n);
    }
    for (int i = 0; i < kServices; ++i) {
        SwarmService v;
        v.id = "svc" + std::to_string(i);
        v.name = "service_" + std::to_string(i);
        v.stack = "stack" + std::to_string(i % 20);
        v.desiredReplicas = 3;
        v.image = "registry.example/app:" + std::to_string(i % 7);
        v.updateState = i % 97 == 5 ? UpdateState::Updating : UpdateState::Completed;
        v.updateStartedAt = "2024-05-01T12:00:00.123456789Z";
        s.services.push_back(v);
    }
    for (int i = 0; i < kTasks; ++i) {
        const int service = i % kServices;
        SwarmTask t;
        t.id = "task" + std::to_string(i) + (i % 10 == 9 ? "v" + std::to_string(variant) : "");
        t.serviceId = "svc" + std::to_string(service);
        t.serviceName = "service_" + std::to_string(service);
        t.nodeName = "node-" + std::to_string(i % kNodes);
        t.image = "registry.example/app:" + std::to_string((service + (i % 31 == 0)) % 7);
        t.currentState = i % 10 < 3 ? TaskState::Running : i % 10 == 9 ? TaskState::Failed : TaskState::Shutdown;
        if (i % 211 == 0) t.currentState = TaskState::Pending;
        if (i % 307 == 0) t.currentState = TaskState::Rejected;
        t.desiredState = t.currentState == TaskState::Running ? TaskState::Running : TaskState::Shutdown;
        s.tasks.push_back(t);
    }
    return s;
}

} // namespace ovrin::swarm::bench
