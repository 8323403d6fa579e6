// Frame time of the object list with 200,000 loaded rows against one page of 1,000: only the visible rows may cost
// anything, so scrolling the long list, and scrolling it again after it was sorted by size, should cost what the
// one-page list costs.
//
// The rows reach the model as the pane's listing delivers them: pages of 1,000 keys in key order, through
// appendPage. The lists are drawn alternately, frame by frame, so a change in the machine's load hits all alike.
// Each frame scrolls to a new place, runs the list's per-frame update (with its near-end check), paints through the
// GL renderer, presents and waits for the GPU. Reported per list: the median wall time of a frame and the median CPU
// time of the drawing thread up to the hand-off to GL, then the ratios to the one-page list. The one-page list, the
// long list and the long list sorted by size scroll over the same first stretch, so each shows as many different
// rows; a fourth line scrolls the long list to a far place every frame, so each frame shows rows never drawn before
// (text shaping included), for information, as are the time to load the 200 pages and to sort 200,000 rows by size.
//
// Usage: RemoteFileListFrameBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "bench/BenchSupport.h"
#include "bench/lumo/BenchWindow.h"
#include "lumo/Context.h"
#include "s3/browser/S3BrowserModel.h"
#include "s3/widgets/RemoteFileList.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPage = 1000;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Subject {
    const char* name;
    ovrin::S3BrowserModel model;
    lumo::Context ctx;
    ovrin::RemoteFileList* list = nullptr;
    bool roam = false;  // scroll anywhere in the list rather than over the first stretch
    long nearEnds = 0;
    std::vector<double> wallMs, cpuMs;
};

// Page p of a bucket listing: keys in order, sizes and times scattered so sorting by size reorders everything.
ovrin::remotefs::ListPage page(int p, int pages) {
    ovrin::remotefs::ListPage out;
    out.entries.reserve(kPage);
    char name[32];
    for (int i = p * kPage; i < (p + 1) * kPage; ++i) {
        ovrin::remotefs::RemoteEntry e;
        std::snprintf(name, sizeof name, "object-%07d.log", i);
        e.name = name;
        e.size = 1000 + static_cast<uint64_t>(i) * 7919 % 50000000;
        e.modified = 1700000000 + (static_cast<int64_t>(i) * 104729) % 31536000;
        e.storageClass = i % 5 ? "STANDARD" : "STANDARD_IA";
        out.entries.push_back(std::move(e));
    }
    out.hasMore = p + 1 < pages;
    if (out.hasMore) out.continuationToken = "token-" + std::to_string(p + 1);
    return out;
}

// Returns the seconds the pages took to load.
double fill(Subject& s, int pages) {
    s.model.setLocation("bench/");
    const auto start = ovrin::bench::Clock::now();
    for (int p = 0; p < pages; ++p) s.model.appendPage(page(p, pages));
    const double seconds = ovrin::bench::secondsSince(start);
    auto list = std::make_unique<ovrin::RemoteFileList>();
    list->model = &s.model;
    list->onNearEnd = [&s] { ++s.nearEnds; };
    s.list = list.get();
    s.ctx.setRoot(std::move(list));
    return seconds;
}

void frame(BenchWindow& bench, Subject& s, int f, bool record) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuMs();
    const float stretch = s.roam ? s.list->maxScroll() : std::min(1900.0f, s.list->maxScroll());
    s.list->scroll = stretch > 0
                         ? static_cast<float>(static_cast<long long>(f) * 7919 % 100003) / 100003.0f * stretch
                         : 0.0f;
    auto& r = bench.renderer;
    r.resize(bench.fbW, bench.fbH);
    r.setContentScale(bench.window.contentScale());
    r.beginFrame(lumo::rgba(0x17, 0x12, 0x11));
    s.ctx.frame(r, 1 / 60.0f, -1, -1);
    r.endFrame();
    const double cpu1 = threadCpuMs();
    r.present(bench.fbW, bench.fbH);
    bench.window.swap();
    bench.glFinish();
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (record) {
        s.wallMs.push_back(elapsed);
        s.cpuMs.push_back(cpu1 - cpu0);
    }
}

} // namespace

int main(int argc, char** argv) {
    using ovrin::bench::median;
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    auto bench = BenchWindow::open("Ovrin object list bench", font);
    if (!bench) return 1;

    Subject onePage{"1,000 rows"}, large{"200,000 rows"}, roaming{"200,000 rows, far"}, bySize{"200,000 by size"};
    fill(onePage, 1);
    const double loadSeconds = fill(large, 200);
    fill(roaming, 200);
    roaming.roam = true;
    fill(bySize, 200);
    const auto sortStart = ovrin::bench::Clock::now();
    bySize.model.sortBy(1);
    const double sortSeconds = ovrin::bench::secondsSince(sortStart);

    Subject* subjects[] = {&onePage, &large, &bySize, &roaming};
    // A few unrecorded rounds first: they fill the glyph and text caches.
    for (int f = 0; f < frames + 10; ++f)
        for (Subject* s : subjects) frame(*bench, *s, f, f >= 10);

    std::printf("loading 200 pages of 1,000 rows: %.1f ms; sorting 200,000 rows by size: %.1f ms\n",
                loadSeconds * 1e3, sortSeconds * 1e3);
    for (Subject* s : subjects)
        std::printf("%-20s frame median %7.3f ms   drawing-thread CPU median %6.3f ms   rows %zu\n", s->name,
                    median(s->wallMs), median(s->cpuMs), s->model.entries.size());
    for (Subject* s : {&large, &bySize, &roaming})
        std::printf("ratio %-20s / 1,000 rows: frame %.3f, CPU %.3f%s\n", s->name,
                    median(s->wallMs) / median(onePage.wallMs), median(s->cpuMs) / median(onePage.cpuMs),
                    s->roam ? "  (for information)" : "  (goal: at most 1.10)");
    return 0;
}
