// What one painted screensaver frame costs at 200 x 60 cells in a real window, per animator (the star field and each
// shipped script): the steps due in one 60 Hz frame of its own pace, then the shell's painter over the whole grid,
// beside the terminal's grid renderer painting a full 200 x 60 screen of coloured text, in the same run and drawn
// alternately frame by frame, so a change in the machine's load hits all alike. Reported per case: the median CPU
// time of the drawing thread up to the end of the frame (before the hand-off to GL), the median wall time of the
// whole frame with present, swap and glFinish, and the ratio to the terminal's CPU time.
//
// Usage: ScreensaverPaintBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "bench/BenchSupport.h"
#include "bench/lumo/BenchWindow.h"
#include "plugins/runtime/screensaver/CellGrid.h"
#include "plugins/runtime/screensaver/LuaScreensaverAnimator.h"
#include "plugins/runtime/screensaver/ScreensaverLoader.h"
#include "plugins/runtime/screensaver/StarfieldAnimator.h"
#include "shell/ScreensaverPainter.h"
#include "terminal/ColorScheme.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/view/TerminalGridRenderer.h"
#include "terminal/view/TerminalLumoDrawSink.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ovrin;

namespace {

constexpr int kRows = 60;
constexpr int kCols = 200;
constexpr float kFontSize = 14;

struct Case {
    std::string name;
    std::function<void()> draw;  // between beginFrame and endFrame
    std::vector<double> cpuMs, wallMs;
};

// A screen of the terminal full of coloured words and a few coloured backgrounds.
void fillTerminal(TerminalEmulator& emu) {
    static const char* words[] = {"drwxr-xr-x", "root", "4096", "Dec", "13", "18:10", "config.yaml", "error:",
                                  "connection", "refused", "[INFO]", "done.", "/var/log/syslog", "12345"};
    std::string text;
    for (int row = 0; row < kRows; ++row) {
        int width = 0;
        for (int i = 0; width < kCols - 16; ++i) {
            const char* word = words[(row * 7 + i * 3) % 14];
            char sgr[32];
            std::snprintf(sgr, sizeof sgr, (row + i) % 5 == 3 ? "\x1b[4%dm" : "\x1b[3%dm", 1 + (row + i) % 7);
            text += sgr;
            text += word;
            text += "\x1b[0m ";
            width += static_cast<int>(std::strlen(word)) + 1;
        }
        if (row + 1 < kRows) text += "\r\n";
    }
    emu.write(text);
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 120;
    const std::string font = argc > 2 ? argv[2] : std::string(OVRIN_BENCH_BINARY_DIR) + "/assets/fonts/JetBrainsMono-Regular.ttf";
    auto win = BenchWindow::open("screensaver paint bench", font, 1700, 1300);
    if (!win) return 1;
    lumo::GlRenderer& r = win->renderer;
    const ScreensaverCell cell = measureScreensaverCell(r, kFontSize);
    const float width = cell.width * kCols, height = cell.height * kRows;

    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / ("ovrin-screensaver-paint-" + std::to_string(::getpid()));
    ScreensaverLoader loader((scratch / "user").string(), (fs::path(OVRIN_BENCH_SOURCE_DIR) / "assets" / "screensavers").string());
    loader.installBundled();

    std::vector<std::unique_ptr<screensaver::IScreensaverAnimator>> animators;
    std::vector<std::string> names;
    animators.push_back(std::make_unique<screensaver::StarfieldAnimator>());
    names.push_back("star field");
    for (const ScreensaverMetadata& m : loader.scan()) {
        animators.push_back(std::make_unique<screensaver::LuaScreensaverAnimator>(m));
        names.push_back(m.id);
    }
    std::vector<screensaver::CellGrid> grids(animators.size());
    std::vector<double> owed(animators.size(), 0);

    std::vector<Case> cases;
    for (size_t i = 0; i < animators.size(); ++i) {
        grids[i].resize(kRows, kCols);
        animators[i]->init(grids[i]);
        cases.push_back({names[i], [&, i] {
                             // The steps one 60 Hz frame owes at the animator's pace (15 fps: one in four frames has
                             // one), then the whole grid painted.
                             const double step = 1.0 / std::clamp(animators[i]->targetFps(), 1, 60);
                             owed[i] += 1.0 / 60;
                             while (owed[i] >= step) {
                                 animators[i]->frame(grids[i], static_cast<float>(step));
                                 owed[i] -= step;
                             }
                             paintScreensaverGrid(r, grids[i], lumo::Rect{0, 0, width, height}, cell);
                         }, {}, {}});
    }
    const ColorScheme& scheme = *findColorScheme("default-dark");
    TerminalEmulator emu(kRows, kCols);
    applyColorScheme(emu, scheme);
    fillTerminal(emu);
    TerminalGridState state;
    TerminalRenderOptions options;
    options.emulator = &emu;
    options.colorScheme = &scheme;
    TerminalLumoDrawSink sink(&r, kFontSize);
    cases.push_back({"terminal 200x60 (peer)", [&] {
                         int rows = 0, cols = 0;
                         state = TerminalGridState{};  // the whole screen, every frame
                         renderTerminalGrid(state, sink, options, 0, 0, width, height, 0, rows, cols, cell.width,
                                            cell.height, kFontSize);
                     }, {}, {}});

    for (int f = 0; f < frames + 10; ++f) {
        for (Case& c : cases) {
            const auto start = bench::Clock::now();
            const double cpu0 = bench::threadCpuMs();
            r.resize(win->fbW, win->fbH);
            r.beginFrame(0xFF000000);
            c.draw();
            r.endFrame();
            const double cpu1 = bench::threadCpuMs();
            r.present(win->fbW, win->fbH);
            win->window.swap();
            win->glFinish();
            if (f >= 10) {
                c.cpuMs.push_back(cpu1 - cpu0);
                c.wallMs.push_back(bench::secondsSince(start) * 1000);
            }
        }
    }
    const double peer = bench::median(cases.back().cpuMs);
    std::printf("Painted frame at %d x %d cells (cell %.2f x %.2f), median of %d frames\n", kCols, kRows, cell.width,
                cell.height, frames);
    std::printf("%-24s %10s %10s %12s\n", "case", "cpu ms", "wall ms", "cpu / peer");
    for (const Case& c : cases)
        std::printf("%-24s %10.3f %10.3f %12.2f\n", c.name.c_str(), bench::median(c.cpuMs), bench::median(c.wallMs),
                    bench::median(c.cpuMs) / peer);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
