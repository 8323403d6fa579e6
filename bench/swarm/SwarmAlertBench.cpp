// The UI thread's share of one alert pass on a large swarm: 1,000 services and 200 nodes with 10,000 tasks, the 15
// seeded rules, the per-cluster task memory, and the writes to a real swarm.db (alert state and history). Every
// 50th service is short of replicas and every 100th has a rejected task, so alerts are live and written each pass.
// Compare with SwarmParseBench's "parse + task rows + diff" line on the same shape of swarm; the goal is one
// 16.7 ms frame.
//
// Usage: SwarmAlertBench [runs]   (default 15; medians of the thread's CPU time are reported)

#include "swarm/engine/SwarmAlerts.h"
#include "swarm/engine/SwarmStore.h"
#include "bench/BenchSupport.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace ovrin;
using namespace ovrin::swarm;

namespace {

constexpr int kServices = 1000;
constexpr int kNodes = 200;
constexpr int kTasksPerService = 10;

SwarmSnapshot largeSwarm(int64_t sequence) {
    SwarmSnapshot s;
    s.clusterId = "bench-swarm";
    s.status = SnapshotStatus::Ok;
    s.sequence = sequence;
    for (int n = 0; n < kNodes; ++n) {
        SwarmNode node;
        node.id = "node-" + std::to_string(n);
        node.hostname = "host" + std::to_string(n);
        node.state = NodeState::Ready;
        node.availability = NodeAvailability::Active;
        node.isManager = n < 3;
        node.leader = n == 0;
        node.reachability = NodeReachability::Reachable;
        node.nanoCpus = 8'000'000'000;
        node.engineVersion = "24.0.7";
        s.nodes.push_back(node);
    }
    for (int i = 0; i < kServices; ++i) {
        SwarmService service;
        service.id = "svc-" + std::to_string(i);
        service.name = "service" + std::to_string(i);
        service.stack = "stack" + std::to_string(i % 20);
        service.mode = ServiceMode::Replicated;
        service.desiredReplicas = kTasksPerService;
        service.image = "registry.lan/app:" + std::to_string(i % 7);
        s.services.push_back(service);
        for (int t = 0; t < kTasksPerService; ++t) {
            SwarmTask task;
            task.id = service.id + "-t" + std::to_string(t);
            task.serviceId = service.id;
            task.serviceName = service.name;
            task.slot = t + 1;
            task.nodeName = "host" + std::to_string((i * kTasksPerService + t) % kNodes);
            task.image = service.image;
            task.desiredState = TaskState::Running;
            task.currentState = TaskState::Running;
            if (i % 50 == 0 && t < 3) task.currentState = TaskState::Pending;
            if (i % 100 == 0 && t == 9) {
                task.currentState = TaskState::Rejected;
                task.error = "No such image: registry.lan/app:nope";
            }
            s.tasks.push_back(task);
        }
    }
    return s;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

} // namespace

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
        SwarmSnapshot previous = largeSwarm(1);
        int64_t now = SwarmAlerts::nowTicks();
        alerts.applyTransitions("cluster-1", "bench", previous, nullptr, now);
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            SwarmSnapshot next = largeSwarm(run + 2);
            now += 10 * kTicksPerSecond;
            const double start = threadCpuMs();
            alerts.applyTransitions("cluster-1", "bench", next, &previous, now);
            times.push_back(threadCpuMs() - start);
            previous = std::move(next);
        }
        median = bench::median(times);
        live = alerts.instancesFor("cluster-1").size();
    }
    std::filesystem::remove_all(dir);
    std::printf("alert pass: %d services, %d nodes, %d tasks, %zu live alert(s), 15 seeded rules, swarm.db writes\n",
                kServices, kNodes, kServices * kTasksPerService, live);
    std::printf("median of %d runs (thread CPU): %.2f ms\n", runs, median);
    std::printf("goal: within one 16.7 ms frame: %s\n", median <= 16.7 ? "met" : "NOT met");
    return 0;
}
