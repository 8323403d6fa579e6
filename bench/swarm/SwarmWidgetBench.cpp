// Frame costs of the swarm dashboard's health strip and task table over a large swarm (10,000 tasks), each beside a
// plain lumo::Table of the same task rows. Goal: each swarm widget's frame at most 1.5 times the plain table's.
//
//  1. Health strip: a strip over the 10,000-task snapshot (it recounts services, tasks and nodes on every paint),
//     with a 120-point history per card, beside a plain table holding the snapshot's 10,000 task rows.
//  2. Refill and sort: every frame the task table gets the 10,000 rows anew (the tab replaces them on each new
//     snapshot), its view order is emptied and the next paint re-sorts them by the Task column, descending; the
//     plain table gets the same rows the same way. The swarm table also paints its status column in colour.
//  3. For information: the swarm table's refill including turning the snapshot's tasks into rows (buildTaskRows).
//
// The subjects are drawn alternately, frame by frame, so a change in the machine's load hits all alike. Each frame
// lays out, paints through the GL renderer, presents and waits for the GPU. Reported: the median wall time of a
// frame and the median CPU time of the drawing thread up to the hand-off to GL, then the ratios.
//
// Usage: SwarmWidgetBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "bench/BenchSupport.h"
#include "bench/lumo/BenchWindow.h"
#include "bench/swarm/LargeSwarm.h"
#include "lumo/Context.h"
#include "lumo/controls/Table.h"
#include "swarm/ui/SwarmStateTable.h"
#include "swarm/ui/SwarmStatusWidgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrin::bench::median;

struct Subject {
    explicit Subject(const char* n) : name(n) {}
    const char* name;
    lumo::Context ctx;
    // Runs before the frame and is timed with it.
    std::function<void()> before;
    std::vector<double> wallMs, cpuMs;
};

void timedFrame(BenchWindow& bench, Subject& s, bool record) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = ovrin::bench::threadCpuMs();
    if (s.before) s.before();
    const double prepCpu = ovrin::bench::threadCpuMs() - cpu0;
    const double prepWall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> wall, cpu;
    bench.timedFrame(s.ctx, true, wall, cpu);
    if (record) {
        s.wallMs.push_back(prepWall + wall.back());
        s.cpuMs.push_back(prepCpu + cpu.back());
    }
}

void report(const Subject& s) {
    std::printf("%-44s frame median %8.3f ms   drawing-thread CPU median %8.3f ms\n", s.name, median(s.wallMs),
                median(s.cpuMs));
}

void ratio(const char* what, const Subject& a, const Subject& b) {
    std::printf("ratio %-38s frame %.3f, CPU %.3f  (goal: at most 1.5)\n", what, median(a.wallMs) / median(b.wallMs),
                median(a.cpuMs) / median(b.cpuMs));
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    auto bench = BenchWindow::open("Ovrin swarm widget bench", font);
    if (!bench) return 1;

    const auto snapshot = std::make_shared<const ovrin::swarm::SwarmSnapshot>(
        ovrin::swarm::bench::largeSwarmSnapshot(1'700'000'000'000, 0));
    std::vector<const ovrin::swarm::SwarmTask*> taskPtrs;
    for (const auto& t : snapshot->tasks) taskPtrs.push_back(&t);
    const std::vector<ovrin::SwarmTableRow> taskRows = ovrin::buildTaskRows(taskPtrs);
    std::printf("snapshot: %zu services, %zu nodes, %zu tasks\n", snapshot->services.size(), snapshot->nodes.size(),
                snapshot->tasks.size());

    // 1. Health strip beside a plain table of the task rows.
    Subject strip{"health strip, 10000 tasks"};
    {
        auto w = std::make_unique<ovrin::SwarmHealthStrip>();
        w->snapshot = snapshot;
        for (size_t c = 0; c < w->history.size(); ++c)
            for (int i = 0; i < 120; ++i) w->history[c].push_back(std::sin(i * 0.1 + static_cast<double>(c)) * 10 + 20);
        w->onFilter = [](ovrin::swarm::HealthFilter) {};
        strip.ctx.setRoot(std::move(w));
    }
    Subject plainShown{"plain lumo::Table, 10000 task rows"};
    {
        auto t = std::make_unique<lumo::Table>();
        t->columns = ovrin::taskTableColumnSet();
        t->rows = taskRows;
        t->scale = 1.1f;
        t->rowHeight = 31.3f;
        plainShown.ctx.setRoot(std::move(t));
    }

    // 2. Refill and sort, the swarm task table beside a plain table.
    Subject swarmRefill{"task table refill + sort, 10000 rows"};
    {
        auto t = std::make_unique<ovrin::SwarmTaskTable>();
        t->columns = ovrin::taskTableColumnSet();
        t->sortColumn = 0;
        t->sortAscending = false;
        auto* table = t.get();
        // Filled the way the plain table is, so both reuse their cells' storage alike.
        swarmRefill.before = [table, &taskRows] {
            table->rows = taskRows;
            table->order.clear();
        };
        swarmRefill.ctx.setRoot(std::move(t));
    }
    Subject plainRefill{"plain lumo::Table refill + sort, 10000 rows"};
    {
        auto t = std::make_unique<lumo::Table>();
        t->columns = ovrin::taskTableColumnSet();
        t->scale = 1.1f;
        t->rowHeight = 31.3f;
        t->sortColumn = 0;
        t->sortAscending = false;
        auto* table = t.get();
        plainRefill.before = [table, &taskRows] {
            table->rows = taskRows;
            table->order.clear();
        };
        plainRefill.ctx.setRoot(std::move(t));
    }

    // 3. For information: the refill from the snapshot's tasks.
    Subject swarmBuild{"task table build rows + refill + sort"};
    {
        auto t = std::make_unique<ovrin::SwarmTaskTable>();
        t->columns = ovrin::taskTableColumnSet();
        t->sortColumn = 0;
        t->sortAscending = false;
        auto* table = t.get();
        swarmBuild.before = [table, &taskPtrs] { table->setRows(ovrin::buildTaskRows(taskPtrs)); };
        swarmBuild.ctx.setRoot(std::move(t));
    }

    Subject* subjects[] = {&strip, &plainShown, &swarmRefill, &plainRefill, &swarmBuild};
    // A few unrecorded rounds first: they fill the glyph and text caches.
    for (int f = 0; f < frames + 10; ++f)
        for (Subject* s : subjects) timedFrame(*bench, *s, f >= 10);

    for (Subject* s : subjects) report(*s);
    ratio("health strip / plain table", strip, plainShown);
    ratio("task table / plain table, refill + sort", swarmRefill, plainRefill);
    return 0;
}
