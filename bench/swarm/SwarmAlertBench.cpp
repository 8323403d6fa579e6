// The UI thread's share of one alert pass on a large swarm: 1,000 services and 200 nodes with 10,000 tasks, the 15
// seeded rules, the per-cluster task memory, and the writes to a real swarm.db (alert state and history). Every
// few tasks are pending, failed or rejected, so alerts are live and written each pass.
// Compare with SwarmParseBench's "parse + task rows + diff" line on the same shape of swarm; the goal is one
// 16.7 ms frame.
//
// Usage: SwarmAlertBench [runs]   (default 15; medians of the thread's CPU time are reported)

#include "swarm/engine/SwarmAlerts.h"
#include "swarm/engine/SwarmStore.h"
#include "bench/BenchSupport.h"
#include "bench/swarm/LargeSwarm.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace ovrin;
using namespace ovrin::swarm;
using ovrin::swarm::bench::kNodes;
using ovrin::swarm::bench::kServices;
using ovrin::swarm::bench::kTasks;
using ovrin::swarm::bench::largeSwarmSnapshot;

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ovrin-swarm-alert-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    double median = 0.0;
    std::size_t live = 0;
    {
        SwarmStore store((dir / "swarm.db").string());
        SwarmAlerts alerts(nullptr, &store);
        alerts.tuning = AlertTuning{900, 300, 6, 0};
        SwarmSnapshot previous = largeSwarmSnapshot(1'000'000, 0);
        int64_t now = SwarmAlerts::nowTicks();
        alerts.applyTransitions("cluster-1", "bench", previous, nullptr, now);
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            SwarmSnapshot next = largeSwarmSnapshot(1'000'000 + (run + 1) * 10'000, run + 1);
            now += 10 * kTicksPerSecond;
            const double start = ovrin::bench::threadCpuMs();
            alerts.applyTransitions("cluster-1", "bench", next, &previous, now);
            times.push_back(ovrin::bench::threadCpuMs() - start);
            previous = std::move(next);
        }
        median = ovrin::bench::median(times);
        live = alerts.instancesFor("cluster-1").size();
    }
    std::filesystem::remove_all(dir);
    std::printf("alert pass: %d services, %d nodes, %d tasks, %zu live alert(s), 15 seeded rules, swarm.db writes\n",
                kServices, kNodes, kTasks, live);
    std::printf("median of %d runs (thread CPU): %.2f ms\n", runs, median);
    std::printf("goal: within one 16.7 ms frame: %s\n", median <= 16.7 ? "met" : "NOT met");
    return 0;
}
