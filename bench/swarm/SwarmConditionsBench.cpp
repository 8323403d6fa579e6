// The measuring half of one alert pass on a large swarm: 1,000 services, 200 nodes and 10,000 tasks, the 15 seeded
// rules. Timed once with the per-snapshot preparation the evaluation does (replica tallies, draining set, task index,
// task memory) and once walking the tasks per service as a plain reading of the measurements would.
//
// Usage: SwarmConditionsBench [runs]   (default 15; medians are reported)

#include "swarm/engine/SwarmConditions.h"
#include "swarm/engine/SwarmRules.h"
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ovrin;
using namespace ovrin::swarm;

namespace {

constexpr int kServices = 1000;
constexpr int kNodes = 200;
constexpr int kTasks = 10000;

SwarmSnapshot makeSnapshot(int64_t polledAtMs, int variant) {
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

double gPrepareMs = 0;

size_t measureAll(const std::vector<AlertRule>& rules, const SwarmSnapshot& snapshot, const SwarmSnapshot& previous,
                  TaskObservations* memory, bool indexed) {
    const auto prepared = bench::Clock::now();
    const auto replicas = countReplicasByService(snapshot);
    const auto draining = drainingNodeNames(snapshot);
    std::optional<ServiceTaskIndex> index;
    if (indexed) {
        index.emplace(snapshot);
        observeTasks(*memory, snapshot, snapshot.polledAtMs, 3'600'000);
    }
    gPrepareMs = bench::secondsSince(prepared) * 1000.0;
    const ServiceMeasureInputs inputs{indexed ? &*index : nullptr, memory, snapshot.polledAtMs};
    size_t candidates = 0;
    for (const AlertRule& rule : rules) {
        switch (conditionScopeOf(rule.condition)) {
        case ConditionScope::Cluster:
            candidates += clusterCandidates(rule, snapshot, {snapshot.polledAtMs, snapshot.polledAtMs}).size();
            break;
        case ConditionScope::Node: candidates += nodeCandidates(rule, snapshot).size(); break;
        case ConditionScope::Service:
            if (indexed) {
                candidates += serviceCandidates(rule, snapshot, &previous, replicas, draining, true, inputs).size();
            } else {
                // What a per-service task walk costs: every service scans every task.
                for (const SwarmService& service : snapshot.services) {
                    AlertCandidate c;
                    applyGraceCheck(c, rule, service, snapshot, draining);
                    candidates += serviceNodeLabel(snapshot, service).size();
                }
            }
            break;
        }
    }
    return candidates;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const auto rules = seededAlertRules();
    const SwarmSnapshot previous = makeSnapshot(1'000'000, 0);
    TaskObservations memory;
    observeTasks(memory, previous, previous.polledAtMs, 3'600'000);
    const bool walk = argc <= 2;  // a second argument leaves the slow comparison out (for profiling)
    std::vector<double> indexed, prepare, walked;
    size_t found = 0;
    for (int run = 0; run < runs; ++run) {
        const SwarmSnapshot snapshot = makeSnapshot(1'000'000 + (run + 1) * 10'000, run + 1);
        auto start = bench::Clock::now();
        found = measureAll(rules, snapshot, previous, &memory, true);
        indexed.push_back(bench::secondsSince(start) * 1000.0);
        prepare.push_back(gPrepareMs);
        if (walk && run < 3) {
            start = bench::Clock::now();
            measureAll(rules, snapshot, previous, nullptr, false);
            walked.push_back(bench::secondsSince(start) * 1000.0);
        }
    }
    std::printf("swarm of %d services, %d nodes, %d tasks; %zu seeded rules; %zu candidates\n", kServices, kNodes,
                kTasks, rules.size(), found);
    std::printf("measurements with the per-snapshot index: %.2f ms (median of %d)\n", bench::median(indexed), runs);
    std::printf("  of which tallies, draining set, index and task memory: %.2f ms\n", bench::median(prepare));
    if (!walked.empty())
        std::printf("per-service task walks (grace and node label only): %.2f ms (median of %zu)\n",
                bench::median(walked), walked.size());
    return 0;
}
