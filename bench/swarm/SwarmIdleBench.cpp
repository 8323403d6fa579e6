// Timing program: what two idle monitored clusters cost in wake-ups. Two sshd servers, one swarm session and one
// monitor per server with the events stream on, left alone for a while; then the voluntary context switches of the
// monitor threads, the transports' network threads and the main thread, per thread per second.
// With OVRIN_BENCH_SWARM=1 (root, docker.io) both clusters watch a real Docker swarm; otherwise each poll runs one
// command over the session and the events stream is a remote command that never ends.
// Arguments: [seconds, 60].
#include "app/platform/Logging.h"
#include "ssh/StreamHandle.h"
#include "swarm/engine/ClusterMonitor.h"
#include "swarm/engine/SwarmSession.h"
#include "tests/support/DockerSwarm.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <spdlog/spdlog.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ovrin;
using namespace ovrin::swarm;

namespace {

// Stands in for the snapshot script when there is no swarm: one round trip over the session per poll.
class RoundTripCollector final : public ISwarmCollector {
public:
    explicit RoundTripCollector(CollectorExecFn exec) : exec_(std::move(exec)) {}
    SwarmSnapshot collectSnapshot() override {
        SwarmSnapshot s;
        const auto r = exec_("echo ok", 15000);
        s.status = r.ok ? SnapshotStatus::Ok : SnapshotStatus::Failed;
        s.error = r.stderrText;
        return s;
    }
    bool pollTasks(SwarmSnapshot&) override { return exec_("true", 20000).ok; }
    bool inspectServiceTasks(const std::string&, std::vector<SwarmTask>&) override { return false; }
    std::string describe() override { return "round trip"; }

private:
    CollectorExecFn exec_;
};

struct ThreadCount {
    std::string name;
    long long switches = 0;
};

std::map<int, ThreadCount> threadSwitches() {
    std::map<int, ThreadCount> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const int tid = std::stoi(entry.path().filename().string());
        ThreadCount t;
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, t.name);
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.switches = std::stoll(line.substr(24));
        out[tid] = t;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    spdlog::set_level(spdlog::level::warn);
    test::ScopedHome home;

    test::DockerSwarm* dockerSwarm = nullptr;
    if (const char* want = std::getenv("OVRIN_BENCH_SWARM"); want && std::string(want) == "1") {
        std::string skip, error;
        dockerSwarm = test::DockerSwarm::shared(skip, error);
        if (!dockerSwarm) std::fprintf(stderr, "no swarm (%s%s); using a command stream\n", skip.c_str(), error.c_str());
    }

    struct Cluster {
        std::unique_ptr<test::SshdServer> server;
        std::shared_ptr<SwarmSession> session;
        std::unique_ptr<ClusterMonitor> monitor;
    };
    std::vector<Cluster> clusters(2);
    for (size_t i = 0; i < clusters.size(); ++i) {
        auto& c = clusters[i];
        test::SshdServer::Options options;
        options.extraConfig = test::kPlainShellConfig;
        if (dockerSwarm) options.sessionEnv.push_back("DOCKER_HOST=" + dockerSwarm->dockerHost());
        std::string error;
        c.server = test::SshdServer::start(options, error);
        if (!c.server) {
            std::fprintf(stderr, "sshd: %s\n", error.c_str());
            return 1;
        }
        c.session = std::make_shared<SwarmSession>(std::vector<HopConfig>{test::keyHop(*c.server)},
                                                   "bench-" + std::to_string(i));
        CollectorConfig config{test::DockerSwarm::kDocker};
        ClusterMonitor::CollectorFactory factory;
        std::string streamCommand;
        if (dockerSwarm) {
            factory = sessionCollectorFactory(c.session, config);
            streamCommand = eventsCommand(config);
        } else {
            auto session = c.session;
            factory = [session]() -> std::unique_ptr<ISwarmCollector> {
                session->startConnect();
                if (session->state() != SessionState::Connected) return nullptr;
                return std::make_unique<RoundTripCollector>(session->execFn());
            };
            streamCommand = "exec sleep 100000";
        }
        c.monitor = std::make_unique<ClusterMonitor>(std::move(factory), MonitorTiming{});
        auto session = c.session;
        c.monitor->setEventsStreamFactory([session, streamCommand] { return session->openStream(streamCommand); });
        c.monitor->start();
    }
    // Settle: both connected, first polls done, streams open.
    for (auto& c : clusters)
        for (int i = 0; i < 300 && c.monitor->publishedSeq() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(3));

    const auto before = threadSwitches();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto after = threadSwitches();

    std::printf("idle %.1f s, two clusters, events on, %s\n", elapsed,
                dockerSwarm ? "real swarm" : "round-trip polls and a command stream");
    std::printf("%-8s %-18s %10s %10s\n", "tid", "thread", "switches", "per s");
    const int mainTid = static_cast<int>(::gettid());
    for (const auto& [tid, a] : after) {
        auto b = before.find(tid);
        if (b == before.end()) continue;
        const bool interesting = tid == mainTid || a.name == "ovrin:swarm-mon" || a.name == "ovrin:ssh-net";
        if (!interesting) continue;
        const long long d = a.switches - b->second.switches;
        std::printf("%-8d %-18s %10lld %10.3f\n", tid, tid == mainTid ? "main" : a.name.c_str(), d, d / elapsed);
    }
    for (auto& c : clusters) c.monitor->stop();
    for (auto& c : clusters) c.session->stop();
    return 0;
}
