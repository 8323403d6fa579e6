// The measuring half of one alert pass on a large swarm: 1,000 services, 200 nodes and 10,000 tasks, the 15 seeded
// rules. Timed once with the per-snapshot preparation the evaluation does (replica tallies, draining set, task index,
// task memory) and once walking the tasks per service as a plain reading of the measurements would.
//
// Usage: SwarmConditionsBench [runs]   (default 15; medians are reported)

#include "swarm/engine/SwarmConditions.h"
#include "swarm/engine/SwarmRules.h"
#include "bench/BenchSupport.h"
#include "bench/swarm/LargeSwarm.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ovrin;
using namespace ovrin::swarm;
using ovrin::swarm::bench::kNodes;
using ovrin::swarm::bench::kServices;
using ovrin::swarm::bench::kTasks;
using ovrin::swarm::bench::largeSwarmSnapshot;

namespace {

double gPrepareMs = 0;

size_t measureAll(const std::vector<AlertRule>& rules, const SwarmSnapshot& snapshot, const SwarmSnapshot& previous,
                  TaskObservations* memory, bool indexed) {
    const auto prepared = ovrin::bench::Clock::now();
    const auto replicas = countReplicasByService(snapshot);
    const auto draining = drainingNodeNames(snapshot);
    std::optional<ServiceTaskIndex> index;
    if (indexed) {
        index.emplace(snapshot);
        observeTasks(*memory, snapshot, snapshot.polledAtMs, 3'600'000);
    }
    gPrepareMs = ovrin::bench::secondsSince(prepared) * 1000.0;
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
    const SwarmSnapshot previous = largeSwarmSnapshot(1'000'000, 0);
    TaskObservations memory;
    observeTasks(memory, previous, previous.polledAtMs, 3'600'000);
    const bool walk = argc <= 2;  // a second argument leaves the slow comparison out (for profiling)
    std::vector<double> indexed, prepare, walked;
    size_t found = 0;
    for (int run = 0; run < runs; ++run) {
        const SwarmSnapshot snapshot = largeSwarmSnapshot(1'000'000 + (run + 1) * 10'000, run + 1);
        auto start = ovrin::bench::Clock::now();
        found = measureAll(rules, snapshot, previous, &memory, true);
        indexed.push_back(ovrin::bench::secondsSince(start) * 1000.0);
        prepare.push_back(gPrepareMs);
        if (walk && run < 3) {
            start = ovrin::bench::Clock::now();
            measureAll(rules, snapshot, previous, nullptr, false);
            walked.push_back(ovrin::bench::secondsSince(start) * 1000.0);
        }
    }
    std::printf("swarm of %d services, %d nodes, %d tasks; %zu seeded rules; %zu candidates\n", kServices, kNodes,
                kTasks, rules.size(), found);
    std::printf("measurements with the per-snapshot index: %.2f ms (median of %d)\n", ovrin::bench::median(indexed), runs);
    std::printf("  of which tallies, draining set, index and task memory: %.2f ms\n", ovrin::bench::median(prepare));
    if (!walked.empty())
        std::printf("per-service task walks (grace and node label only): %.2f ms (median of %zu)\n",
                ovrin::bench::median(walked), walked.size());
    return 0;
}
