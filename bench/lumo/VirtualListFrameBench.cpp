// Frame time of a table view with 100 rows against 100,000 rows: only the visible rows may cost anything, so the two
// should be within about 10 % of each other.
//
// Both tables hold the same kind of rows (fixed-width names, sorted by name, so the rows on screen at a given scroll
// are the same text in both) and are drawn alternately, frame by frame, so a change in the machine's load hits both
// alike. Each frame scrolls to a new place, lays out, paints through the GL renderer, presents and waits for the GPU.
// Reported per size: the median wall time of a frame and the median CPU time of the drawing thread up to the hand-off
// to GL (layout, row painting, batching). A third line scrolls the 100,000-row table to a far place every frame, so
// each frame shows rows never drawn before (text shaping included), for information.
//
// Usage: VirtualListFrameBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "bench/BenchSupport.h"
#include "bench/lumo/BenchWindow.h"
#include "lumo/Context.h"
#include "lumo/controls/Table.h"
#include "lumo/gl/GlRenderer.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using ovrin::bench::median;

struct Subject {
    const char* name;
    lumo::Context ctx;
    lumo::Table* table = nullptr;
    bool roam = false;  // scroll anywhere in the table rather than over the first stretch
    std::vector<double> wallMs, cpuMs;
};

void fill(Subject& s, int rows) {
    auto table = std::make_unique<lumo::Table>();
    table->columns = {{"Name", 3}, {"Size", 1}, {"Modified", 2}, {"Owner", 1}};
    table->rowHeight = 28;
    table->rows.reserve(static_cast<size_t>(rows));
    char name[32];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(name, sizeof name, "file-%06d.log", i);
        table->rows.push_back({name, std::to_string(10000 + (i * 7919) % 90000),
                               "2026-12-" + std::to_string(10 + i % 18) + " 10:" + std::to_string(10 + i % 50), "root"});
    }
    table->sortColumn = 0;  // sorted once, when the rows are first counted
    s.table = table.get();
    s.ctx.setRoot(std::move(table));
}

void frame(BenchWindow& bench, Subject& s, int f, bool record) {
    const float stretch = s.roam ? s.table->maxScroll() : std::min(1900.0f, s.table->maxScroll());
    s.table->scroll = stretch > 0 ? static_cast<float>(static_cast<long long>(f) * 7919 % 100003) / 100003.0f * stretch
                                  : 0.0f;
    bench.timedFrame(s.ctx, record, s.wallMs, s.cpuMs);
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    auto bench = BenchWindow::open("Ovrin virtual list bench", font);
    if (!bench) return 1;

    Subject small{"100 rows"}, large{"100000 rows"}, roaming{"100000 rows, far"};
    fill(small, 100);
    fill(large, 100000);
    fill(roaming, 100000);
    roaming.roam = true;
    Subject* subjects[] = {&small, &large, &roaming};
    // A few unrecorded rounds first: they sort the tables and fill the glyph and text caches.
    for (int f = 0; f < frames + 10; ++f)
        for (Subject* s : subjects) frame(*bench, *s, f, f >= 10);

    for (Subject* s : subjects)
        std::printf("%-18s frame median %7.3f ms   drawing-thread CPU median %6.3f ms\n", s->name, median(s->wallMs),
                    median(s->cpuMs));
    std::printf("ratio 100000 / 100 rows: frame %.3f, CPU %.3f  (goal: at most 1.10)\n",
                median(large.wallMs) / median(small.wallMs), median(large.cpuMs) / median(small.cpuMs));
    return 0;
}
