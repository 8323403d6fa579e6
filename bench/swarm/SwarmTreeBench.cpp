// Frame time of the services tree over 1,000 services against a plain table of the same rows: the tree paints a
// health stripe, a badge, a mini replica bar and replica counts per row and looks each row's service up in the
// snapshot, and should still cost at most about 1.5 times what the table's text cells cost.
//
// The tree holds the large swarm's 1,000 services in 20 stacks, a header per stack followed by its services, as the
// cluster tab builds them; the table holds one row per tree row (stack or name, replica counts, health) with the same
// row height. Both are drawn alternately, frame by frame, so a change in the machine's load hits both alike. Each
// frame scrolls both to the same new place, lays out, paints through the GL renderer, presents and waits for the GPU.
// Reported per widget: the median wall time of a frame and the median CPU time of the drawing thread up to the
// hand-off to GL, then the ratios tree / table.
//
// Usage: SwarmTreeBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "bench/BenchSupport.h"
#include "bench/lumo/BenchWindow.h"
#include "bench/swarm/LargeSwarm.h"
#include "lumo/Context.h"
#include "lumo/controls/Table.h"
#include "swarm/ui/SwarmServiceHealth.h"
#include "swarm/ui/SwarmServiceTree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using ovrin::bench::median;

struct Subject {
    const char* name = "";
    lumo::Context ctx;
    lumo::VirtualList* list = nullptr;
    std::vector<double> wallMs, cpuMs;
};

// The tree's rows: the services in list order, a header before each stack's first service.
std::vector<ovrin::ServiceTreeRow> treeRows(const ovrin::swarm::SwarmSnapshot& snap) {
    std::vector<size_t> order(snap.services.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return ovrin::serviceOrderLess(snap, a, b); });
    std::vector<ovrin::ServiceTreeRow> rows;
    size_t header = 0;
    for (size_t i : order) {
        const auto& s = snap.services[i];
        if (rows.empty() || rows[header].stack != s.stack) {
            header = rows.size();
            rows.push_back({0, s.stack, "", "", 0, false});
        }
        ++rows[header].serviceCount;
        rows.push_back({1, s.stack, s.id, s.name, 0, false});
    }
    return rows;
}

void fillTree(Subject& s, std::shared_ptr<const ovrin::swarm::SwarmSnapshot> snap) {
    auto tree = std::make_unique<ovrin::SwarmServiceTree>();
    tree->rows = treeRows(*snap);
    tree->setSnapshot(std::move(snap));
    tree->selectedServiceId = "svc17";
    s.list = tree.get();
    s.ctx.setRoot(std::move(tree));
}

void fillTable(Subject& s, const ovrin::swarm::SwarmSnapshot& snap) {
    const auto counts = ovrin::swarm::countReplicasByService(snap);
    auto table = std::make_unique<lumo::Table>();
    table->columns = {{"Service", 3}, {"Replicas", 1}, {"Health", 1}};
    table->rowHeight = ovrin::SwarmServiceTree::kRowHeight;
    for (const auto& row : treeRows(snap)) {
        if (row.kind == 0) {
            table->rows.push_back({row.stack, std::to_string(row.serviceCount) + " service(s)", ""});
            continue;
        }
        const auto& c = counts.at(row.serviceId);
        table->rows.push_back({row.name, std::to_string(c.running) + "/" + std::to_string(c.desired), "OK"});
    }
    s.list = table.get();
    s.ctx.setRoot(std::move(table));
}

void frame(BenchWindow& bench, Subject& s, int f, bool record) {
    const float span = s.list->maxScroll();
    s.list->scroll = span > 0 ? static_cast<float>(static_cast<long long>(f) * 7919 % 100003) / 100003.0f * span : 0;
    bench.timedFrame(s.ctx, record, s.wallMs, s.cpuMs);
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    auto bench = BenchWindow::open("Ovrin service tree bench", font);
    if (!bench) return 1;

    auto snap = std::make_shared<ovrin::swarm::SwarmSnapshot>(ovrin::swarm::bench::largeSwarmSnapshot(1, 0));
    snap->sequence = 1;
    Subject tree, table;
    tree.name = "service tree";
    table.name = "plain table";
    fillTree(tree, snap);
    fillTable(table, *snap);
    std::printf("%d services, %d rows each\n", ovrin::swarm::bench::kServices, tree.list->rowCount());
    Subject* subjects[] = {&tree, &table};
    // A few unrecorded rounds first: they fill the glyph and text caches.
    for (int f = 0; f < frames + 10; ++f)
        for (Subject* s : subjects) frame(*bench, *s, f, f >= 10);

    for (Subject* s : subjects)
        std::printf("%-14s frame median %7.3f ms   drawing-thread CPU median %6.3f ms\n", s->name, median(s->wallMs),
                    median(s->cpuMs));
    std::printf("ratio tree / table: frame %.3f, CPU %.3f  (goal: at most 1.5)\n",
                median(tree.wallMs) / median(table.wallMs), median(tree.cpuMs) / median(table.cpuMs));
    return 0;
}
