// Frame costs of a whole cluster tab over a large swarm (1,000 services in 20 stacks, 200 nodes, 10,000 tasks),
// fed by a real engine whose manager session is a fake answering with the large snapshot. Goals: a frame of the
// tab at most 1.5 times the same tab's frame over an empty cluster; a new snapshot refreshed in place within one
// 16.7 ms frame.
//
//  1. Frame: update (the per-frame step: engine state, signature, in-place refresh) plus layout, paint through the
//     GL renderer, present and the wait for the GPU, on the Services and the Tasks sub-tab, for the large cluster
//     and for an empty one (same header, strip and sub-tab bar, no services). The subjects alternate frame by frame.
//  2. Refresh: the update that takes in a new poll result (new sequence number, every tenth task renamed), without
//     a rebuild (the signature stays), on the Services and the Tasks sub-tab.
//  3. Rebuild: build (the whole scene) plus the update that fills its tables, and the first frame that lays it out.
//
// Reported: medians of wall time and of the drawing thread's CPU time (a machine busy with builds stretches wall
// time; CPU time less).
//
// Usage: SwarmTabBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "bench/BenchSupport.h"
#include "bench/lumo/BenchWindow.h"
#include "bench/swarm/LargeSwarm.h"
#include "lumo/Context.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/ui/SwarmTabContent.h"
#include "terminal/tabs/TabHostContext.h"
#include "tests/swarm/engine/FakeManagedSession.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ovrin;
using ovrin::bench::median;

struct Times {
    std::vector<double> wall, cpu;
    void add(double w, double c) {
        wall.push_back(w);
        cpu.push_back(c);
    }
};

// Times one call: wall and thread CPU in ms.
template <class F>
void timed(Times& t, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = ovrin::bench::threadCpuMs();
    f();
    t.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
          ovrin::bench::threadCpuMs() - cpu0);
}

// One engine with one cluster whose fake manager answers with the large swarm or with an empty one.
struct Engine {
    EventBus bus;
    NotificationCenter notifications;
    swarm::test::FakeSessions sessions;
    std::atomic<int> variant{0};
    std::unique_ptr<swarm::SwarmManager> manager;

    explicit Engine(bool large) {
        manager = std::make_unique<swarm::SwarmManager>(bus, notifications, nullptr);
        sessions.configure = [this, large](const swarm::SwarmManager::Candidate&, swarm::test::FakeManagedSession& s) {
            s.snapshot = [this, large] {
                const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
                if (large) return swarm::bench::largeSwarmSnapshot(now, variant++);
                swarm::SwarmSnapshot empty;
                empty.status = swarm::SnapshotStatus::Ok;
                empty.polledAtMs = now;
                return empty;
            };
        };
        manager->setSessionFactory(sessions.factory());
        swarm::SwarmManager::Candidate c;
        c.profileId = "1";
        c.name = "mgr";
        c.host = "mgr.lan";
        HopConfig hop;
        hop.host = c.host;
        c.hops.push_back(hop);
        swarm::MonitorTiming timing;
        // Polls often, but only while unpaused (nextSnapshot): "Poll now" waits for the next due poll.
        timing.pollIntervalMs = 50;
        timing.taskPollIntervalMs = 50;
        timing.fastIntervalMs = 50;
        manager->eventsStreamEnabled = false;
        manager->addCluster("cluster-1", large ? "large" : "empty", {c}, {}, timing, false);
    }

    int64_t sequence() const {
        const auto* status = manager->clusterStatus("cluster-1");
        return status && status->latest ? status->latest->sequence : 0;
    }

    // Lets the monitor poll and ticks until a new result is the cluster's snapshot; polling stays paused between.
    bool nextSnapshot() {
        const int64_t before = sequence();
        manager->setPaused("cluster-1", false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool got = false;
        while (!got && std::chrono::steady_clock::now() < deadline) {
            manager->tick();
            got = sequence() > before;
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        manager->setPaused("cluster-1", true);
        return got;
    }
};

// A tab shown the way the shell shows it: update, and a new scene whenever the signature changed.
struct Shown {
    const char* name;
    Engine& engine;
    SwarmTabContent tab;
    lumo::Context ctx;
    TabHostContext host;
    std::string builtText;
    int builds = 0;
    Times frames;

    Shown(const char* n, Engine& e) : name(n), engine(e), tab(e.manager.get(), "cluster-1") { host.context = &ctx; }

    void step() {
        tab.update(host);
        if (tab.sceneSignature() == builtText) return;
        ++host.generation;
        ctx.setRoot(tab.build(host));
        builtText = tab.sceneSignature();
        ++builds;
    }
};

void frame(BenchWindow& bench, Shown& s, bool record) {
    Times prep;
    timed(prep, [&] { s.step(); });
    std::vector<double> wall, cpu;
    bench.timedFrame(s.ctx, true, wall, cpu);
    if (record) s.frames.add(prep.wall.back() + wall.back(), prep.cpu.back() + cpu.back());
}

void report(const char* what, const Times& t) {
    if (t.wall.empty()) {
        std::printf("  %-44s no samples\n", what);
        return;
    }
    std::printf("  %-44s wall %8.3f ms   cpu %8.3f ms   (n=%zu)\n", what, median(t.wall), median(t.cpu),
                t.wall.size());
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 120;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    setvbuf(stdout, nullptr, _IOLBF, 0);
    auto bench = BenchWindow::open("SwarmTabBench", font, 1280, 800);
    if (!bench) return 1;

    Engine largeEngine(true), emptyEngine(false);
    if (!largeEngine.nextSnapshot() || !emptyEngine.nextSnapshot()) {
        std::fprintf(stderr, "the fake manager gave no snapshot\n");
        return 1;
    }
    std::printf("SwarmTabBench: %d services, %d nodes, %d tasks; %d frames per subject\n",
                static_cast<int>(largeEngine.manager->clusterStatus("cluster-1")->latest->services.size()),
                static_cast<int>(largeEngine.manager->clusterStatus("cluster-1")->latest->nodes.size()),
                static_cast<int>(largeEngine.manager->clusterStatus("cluster-1")->latest->tasks.size()), frames);

    for (int subTab : {0, 2}) {
        Shown large("large", largeEngine), empty("empty", emptyEngine);
        large.tab.view.subTab = subTab;
        empty.tab.view.subTab = subTab;
        // Settle: the first scene, the width class from its layout, the tables filled.
        for (int i = 0; i < 10; ++i) {
            frame(*bench, large, false);
            frame(*bench, empty, false);
        }
        const int buildsBefore = large.builds;
        for (int i = 0; i < frames; ++i) {
            frame(*bench, large, true);
            frame(*bench, empty, true);
        }
        const char* sub = subTab == 0 ? "Services" : "Tasks";
        std::printf("\n%s sub-tab, frame (update + layout + paint + present):\n", sub);
        report("1,000 services / 10,000 tasks", large.frames);
        report("empty cluster", empty.frames);
        std::printf("  ratio wall %.2fx, cpu %.2fx (goal <= 1.5x); rebuilds while steady: %d\n",
                    median(large.frames.wall) / median(empty.frames.wall),
                    median(large.frames.cpu) / median(empty.frames.cpu), large.builds - buildsBefore);

        // A new poll result, taken in place.
        Times refresh, refreshFrame;
        const int polls = std::max(10, frames / 4);
        const int buildsBeforeRefresh = large.builds;
        for (int i = 0; i < polls; ++i) {
            if (!largeEngine.nextSnapshot()) break;
            timed(refresh, [&] { large.step(); });
            std::vector<double> wall, cpu;
            bench->timedFrame(large.ctx, true, wall, cpu);
            refreshFrame.add(refresh.wall.back() + wall.back(), refresh.cpu.back() + cpu.back());
        }
        std::printf("%s sub-tab, new snapshot:\n", sub);
        report("in-place refresh (update)", refresh);
        report("refresh + its frame", refreshFrame);
        std::printf("  rebuilds: %d (goal: refresh within 16.7 ms)\n", large.builds - buildsBeforeRefresh);

        // A full rebuild: the scene anew, its tables filled by the next update, and its first frame.
        Times rebuild, rebuildFrame;
        for (int i = 0; i < polls; ++i) {
            timed(rebuild, [&] {
                ++large.host.generation;
                large.ctx.setRoot(large.tab.build(large.host));
                large.tab.update(large.host);
            });
            std::vector<double> wall, cpu;
            bench->timedFrame(large.ctx, true, wall, cpu);
            rebuildFrame.add(rebuild.wall.back() + wall.back(), rebuild.cpu.back() + cpu.back());
        }
        std::printf("%s sub-tab, full rebuild:\n", sub);
        report("build + update", rebuild);
        report("build + update + first frame", rebuildFrame);
    }
    return 0;
}
