// Frame time of a table view with 100 rows against 100,000 rows: only the visible rows may cost anything, so the two
// should be within about 10 % of each other. Each frame scrolls to a new place, then lays out, paints through the GL
// renderer, presents and waits for the GPU. Prints the median, mean and worst frame of each and their ratio.
// Usage: VirtualListFrameBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "bench/lumo/BenchWindow.h"
#include "lumo/Context.h"
#include "lumo/controls/Table.h"
#include "lumo/gl/GlRenderer.h"

#include <GL/glcorearb.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

struct Stats {
    double median = 0, mean = 0, worst = 0;
};

std::unique_ptr<lumo::Table> makeTable(int rows) {
    auto table = std::make_unique<lumo::Table>();
    table->columns = {{"Name", 3}, {"Size", 1}, {"Modified", 2}, {"Owner", 1}};
    table->rowHeight = 28;
    table->rows.reserve(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        table->rows.push_back({"file-" + std::to_string(i) + ".log", std::to_string((i * 7919) % 100000),
                               "2026-12-" + std::to_string(1 + i % 28) + " 10:" + std::to_string(10 + i % 50), "root"});
    table->sortColumn = 1;  // sorted once, when the rows are first counted
    return table;
}

Stats run(ovrin::AppWindow& window, lumo::GlRenderer& renderer, PFNGLFINISHPROC glFinish, int rows, int frames) {
    lumo::Context ctx;
    auto table = makeTable(rows);
    lumo::Table* t = table.get();
    ctx.setRoot(std::move(table));
    int fbW = 0, fbH = 0;
    window.pixelSize(&fbW, &fbH);
    std::vector<double> ms;
    for (int f = 0; f < frames + 5; ++f) {
        const auto start = std::chrono::steady_clock::now();
        // A different stretch of rows every frame, so the 100,000-row table cannot hide behind one view.
        t->scroll = static_cast<float>((f * 613) % 1900);
        renderer.resize(fbW, fbH);
        renderer.setContentScale(window.contentScale());
        renderer.beginFrame(lumo::rgba(0x17, 0x12, 0x11));
        ctx.frame(renderer, 1 / 60.0f, -1, -1);
        renderer.endFrame();
        renderer.present(fbW, fbH);
        window.swap();
        glFinish();
        const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (f >= 5) ms.push_back(elapsed);  // the first frames fill the glyph cache
    }
    std::sort(ms.begin(), ms.end());
    Stats s;
    s.median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    s.mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    s.worst = ms.back();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    auto bench = BenchWindow::open("Ovrin virtual list bench", font);
    if (!bench) return 1;
    auto& window = bench->window;
    auto& renderer = bench->renderer;
    auto glFinish = bench->glFinish;

    // Alternate the two sizes so drift in the machine's load hits both alike.
    std::vector<Stats> small, large;
    for (int round = 0; round < 3; ++round) {
        small.push_back(run(window, renderer, glFinish, 100, frames));
        large.push_back(run(window, renderer, glFinish, 100000, frames));
    }
    auto best = [](const std::vector<Stats>& v) {
        return *std::min_element(v.begin(), v.end(), [](const Stats& a, const Stats& b) { return a.median < b.median; });
    };
    const Stats s = best(small), l = best(large);
    std::printf("100 rows:     median %.3f ms  mean %.3f ms  worst %.3f ms\n", s.median, s.mean, s.worst);
    std::printf("100000 rows:  median %.3f ms  mean %.3f ms  worst %.3f ms\n", l.median, l.mean, l.worst);
    std::printf("ratio of medians (100000 / 100): %.3f  (goal: at most 1.10)\n", l.median / s.median);
    return 0;
}
