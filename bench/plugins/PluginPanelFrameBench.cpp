// Cost of a terminal pane's plug-in panels per frame, four panels open (a CPU graph with an hour of samples and a
// stat row, a memory gauge and card, a 20-row disk table, a 500-line log), in a 1280 x 800 window:
//   build   one sync after a plug-in published new widgets: the lists copied under the lock and the sections built;
//   idle    a frame whose panel data did not change: the generation check, layout and paint;
//   busy    a frame after one plug-in published (each in turn): build, layout and paint;
//   burst   a frame after all four published at once;
//   peer    the same frame with every panel closed (the panel hidden).
// CPU time of the drawing thread per frame (present and swap left out), medians of several rounds.
// Usage: PluginPanelFrameBench [frames per round] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "app/PanePluginViewData.h"
#include "bench/BenchSupport.h"
#include "bench/lumo/BenchWindow.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "terminal/view/PluginPanelView.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace w = ovrin::widget;

std::vector<w::WidgetDesc> cpuWidgets(int round) {
    w::Series user{"user", "blue", {}}, system{"system", "red", {}};
    for (int i = 0; i < 3600; ++i) {
        user.data.push_back({double(i), 30 + 20 * std::sin((i + round) / 60.0)});
        system.data.push_back({double(i), 10 + 5 * std::cos((i + round) / 45.0)});
    }
    w::Sparkline spark{.color = "blue"};
    for (int i = 0; i < 60; ++i) spark.data.push_back({double(i), double((i * 7 + round) % 23)});
    w::StatCard load{.label = "Load", .value = "0.42", .sparkline = spark, .has_sparkline = true};
    const w::StatCard cores{.label = "Cores", .value = "8"}, steal{.label = "Steal", .value = "0"};
    return {w::StatRow{{load, cores, steal}},
            w::LineGraph{.title = "CPU", .series = {user, system}, .unit = "%", .y_min = 0, .y_max = 100, .warn = 70,
                         .crit = 90}};
}

std::vector<w::WidgetDesc> memoryWidgets(int round) {
    return {w::Gauge{.label = "Memory", .value = 40.0 + round % 50},
            w::StatCard{.label = "Available", .value = "11.2", .unit = "GiB"},
            w::BarChart{.title = "Swap", .bars = {{"used", 12, "%", ""}, {"free", 88, "%", ""}}}};
}

std::vector<w::WidgetDesc> diskWidgets(int round) {
    w::Table table{.title = "Filesystems", .columns = {{"Mount", true}, {"Size", true}, {"Use", true}}};
    for (int i = 0; i < 20; ++i)
        table.rows.push_back({"/mnt/volume" + std::to_string(i), std::to_string(100 + i) + "G",
                              std::to_string((i * 13 + round) % 100) + "%"});
    return {table};
}

std::vector<w::WidgetDesc> logWidgets(int round) {
    w::LogViewer log{.title = "syslog"};
    for (int i = 0; i < 500; ++i)
        log.entries.push_back({double(i), i % 17 ? "info" : "warn",
                               "message " + std::to_string(i + round) + " from a service that logs", "daemon"});
    return {log};
}

void publishAll(ovrin::PanePluginViewData& data, int round) {
    std::lock_guard lock(data.lock);
    data.widgets["cpu"] = cpuWidgets(round);
    data.widgets["memory"] = memoryWidgets(round);
    data.widgets["disk"] = diskWidgets(round);
    data.widgets["logtail"] = logWidgets(round);
    data.generation.fetch_add(1);
}

void publishOne(ovrin::PanePluginViewData& data, int round) {
    std::lock_guard lock(data.lock);
    switch (round % 4) {
    case 0: data.widgets["cpu"] = cpuWidgets(round); break;
    case 1: data.widgets["memory"] = memoryWidgets(round); break;
    case 2: data.widgets["disk"] = diskWidgets(round); break;
    default: data.widgets["logtail"] = logWidgets(round); break;
    }
    data.generation.fetch_add(1);
}

void setOpen(ovrin::PanePluginViewData& data, bool open) {
    std::lock_guard lock(data.lock);
    data.openPanels.clear();
    if (open) data.openPanels = {"cpu", "memory", "disk", "logtail"};
    data.generation.fetch_add(1);
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    auto bench = BenchWindow::open("Ovrin plug-in panel bench", font);
    if (!bench) return 1;

    ovrin::PanePluginViewData data;
    publishAll(data, 0);
    lumo::Context context;
    auto row = lumo::makeBox();
    row->direction = lumo::Box::Row;
    lumo::addWidget(*row)->flex = 1;  // where the terminal view would be
    auto* panel = static_cast<ovrin::PluginPanelView*>(
        row->addChild(std::make_unique<ovrin::PluginPanelView>(nullptr, nullptr)));
    context.setRoot(std::move(row));

    std::vector<double> buildMed, idleMed, busyMed, burstMed, peerMed, wallUnused;
    int round = 1;
    for (int r = 0; r < 5; ++r) {
        std::vector<double> build, idle, busy, burst, peer;
        setOpen(data, true);
        panel->sync(data, &context);
        for (int f = 0; f < 3; ++f) bench->timedFrame(context, false, wallUnused, idle);  // glyph cache
        idle.clear();
        for (int f = 0; f < frames; ++f) {
            const double t0 = ovrin::bench::threadCpuMs();
            panel->sync(data, &context);
            const double t1 = ovrin::bench::threadCpuMs();
            std::vector<double> frameCpu;
            bench->timedFrame(context, true, wallUnused, frameCpu);
            idle.push_back(t1 - t0 + frameCpu.back());
        }
        for (int f = 0; f < frames; ++f) {
            publishOne(data, round++);
            const double t0 = ovrin::bench::threadCpuMs();
            panel->sync(data, &context);
            const double t1 = ovrin::bench::threadCpuMs();
            std::vector<double> frameCpu;
            bench->timedFrame(context, true, wallUnused, frameCpu);
            build.push_back(t1 - t0);
            busy.push_back(t1 - t0 + frameCpu.back());
        }
        for (int f = 0; f < frames; ++f) {
            publishAll(data, round++);
            const double t0 = ovrin::bench::threadCpuMs();
            panel->sync(data, &context);
            const double t1 = ovrin::bench::threadCpuMs();
            std::vector<double> frameCpu;
            bench->timedFrame(context, true, wallUnused, frameCpu);
            burst.push_back(t1 - t0 + frameCpu.back());
        }
        setOpen(data, false);
        panel->sync(data, &context);
        for (int f = 0; f < frames; ++f) {
            const double t0 = ovrin::bench::threadCpuMs();
            panel->sync(data, &context);
            const double t1 = ovrin::bench::threadCpuMs();
            std::vector<double> frameCpu;
            bench->timedFrame(context, true, wallUnused, frameCpu);
            peer.push_back(t1 - t0 + frameCpu.back());
        }
        buildMed.push_back(ovrin::bench::median(build));
        idleMed.push_back(ovrin::bench::median(idle));
        busyMed.push_back(ovrin::bench::median(busy));
        burstMed.push_back(ovrin::bench::median(burst));
        peerMed.push_back(ovrin::bench::median(peer));
    }
    const double b = ovrin::bench::median(buildMed), i = ovrin::bench::median(idleMed),
                 u = ovrin::bench::median(busyMed), a = ovrin::bench::median(burstMed),
                 p = ovrin::bench::median(peerMed);
    std::printf("four panels, CPU ms per frame (median of 5 rounds x %d frames)\n", frames);
    std::printf("  build after one publication %.3f ms\n", b);
    std::printf("  idle frame (no change)      %.3f ms   (%.2fx the peer)\n", i, p > 0 ? i / p : 0.0);
    std::printf("  busy frame (one published)  %.3f ms   (%.2fx the peer)\n", u, p > 0 ? u / p : 0.0);
    std::printf("  burst frame (four at once)  %.3f ms   (%.2fx the peer)\n", a, p > 0 ? a / p : 0.0);
    std::printf("  peer frame (panels closed)  %.3f ms\n", p);
    std::printf("  panel's own share: idle %.3f ms, busy %.3f ms\n", i - p, u - p);
    return 0;
}
