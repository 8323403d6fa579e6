// What one animation step costs on a full-window grid of 200 × 60 cells, per animator (the star field and each
// shipped script), as thread CPU time against the 16.7 ms a 60 Hz frame allows; and what one scan of the shipped
// set plus ten copies of each costs, since every build of an animator rescans. Medians of several runs.
#include "bench/BenchSupport.h"
#include "plugins/runtime/screensaver/CellGrid.h"
#include "plugins/runtime/screensaver/LuaScreensaverAnimator.h"
#include "plugins/runtime/screensaver/ScreensaverLoader.h"
#include "plugins/runtime/screensaver/StarfieldAnimator.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>

using namespace ovrin;
using namespace ovrin::screensaver;

namespace {

constexpr int kRows = 60;
constexpr int kCols = 200;
constexpr int kSteps = 60;
constexpr int kRuns = 7;
constexpr double kFrameBudgetMs = 1000.0 / 60.0;

double msPerStep(IScreensaverAnimator& animator) {
    CellGrid grid;
    grid.resize(kRows, kCols);
    animator.init(grid);
    const float dt = 1.0f / static_cast<float>(animator.targetFps());
    for (int i = 0; i < 10; ++i) animator.frame(grid, dt);  // settle: first frames fill tables
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        const double start = bench::threadCpuMs();
        for (int i = 0; i < kSteps; ++i) animator.frame(grid, dt);
        runs.push_back((bench::threadCpuMs() - start) / kSteps);
    }
    return bench::median(runs);
}

void report(const std::string& name, double ms) {
    std::printf("%-28s %8.3f ms/step  %5.1f%% of a 60 Hz frame\n", name.c_str(), ms, 100.0 * ms / kFrameBudgetMs);
}

} // namespace

int main() {
    spdlog::set_level(spdlog::level::warn);
    namespace fs = std::filesystem;
    const fs::path shipped = fs::path(OVRIN_BENCH_SOURCE_DIR) / "assets" / "screensavers";
    const fs::path scratch = fs::temp_directory_path() / ("ovrin-screensaver-bench-" + std::to_string(::getpid()));
    ScreensaverLoader loader((scratch / "user").string(), shipped.string());
    loader.installBundled();

    std::printf("Animation step at %d x %d cells (thread CPU, median of %d runs of %d steps)\n", kCols, kRows, kRuns,
                kSteps);
    StarfieldAnimator stars;
    report("star field", msPerStep(stars));
    const std::vector<ScreensaverMetadata> installed = loader.scan();
    for (const ScreensaverMetadata& metadata : installed) {
        LuaScreensaverAnimator animator(metadata);
        const double ms = msPerStep(animator);
        report(metadata.id + (animator.loaded() ? "" : " (FAILED)"), ms);
    }

    for (const ScreensaverMetadata& metadata : installed)
        for (int copy = 0; copy < 10; ++copy)
            loader.copyTree(metadata.directory, (scratch / "user" / (metadata.id + "-copy" + std::to_string(copy))).string());
    std::vector<double> scans;
    size_t listed = 0;
    for (int run = 0; run < kRuns; ++run) {
        const double start = bench::threadCpuMs();
        listed = loader.scan().size();
        scans.push_back(bench::threadCpuMs() - start);
    }
    std::printf("scan of %zu screensavers: %.2f ms (median of %d)\n", listed, bench::median(scans), kRuns);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
