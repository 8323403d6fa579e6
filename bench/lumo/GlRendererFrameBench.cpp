// Frame time of a busy interface drawn straight through the GL renderer: a 1280 x 800 frame with 2,000 text labels
// and 200 rounded-rectangle buttons, presented and swapped. Prints the median, mean and worst frame; then the same
// for a 200 x 50 terminal screen (one text run and a few background runs per row), once scrolling by a line per
// frame and once with every row changing every frame.
// Usage: GlRendererFrameBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "bench/lumo/BenchWindow.h"
#include "lumo/gl/GlRenderer.h"

#include <GL/glcorearb.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    auto bench = BenchWindow::open("Ovrin renderer bench", font);
    if (!bench) return 1;
    auto& window = bench->window;
    auto& renderer = bench->renderer;
    auto glFinish = bench->glFinish;
    const int fbW = bench->fbW, fbH = bench->fbH;

    std::vector<std::string> labels;
    for (int i = 0; i < 2000; ++i) labels.push_back("Label " + std::to_string(i) + " host-" + std::to_string(i % 97));
    std::vector<std::string> buttons;
    for (int i = 0; i < 200; ++i) buttons.push_back("Button " + std::to_string(i));

    std::vector<double> ms;
    for (int f = 0; f < frames + 3; ++f) {
        const auto start = std::chrono::steady_clock::now();
        renderer.resize(fbW, fbH);
        renderer.setContentScale(window.contentScale());
        renderer.beginFrame(lumo::rgba(0x1a, 0x1a, 0x2e));
        for (int i = 0; i < 200; ++i) {
            const float x = 8 + static_cast<float>(i % 10) * 127, y = 8 + static_cast<float>(i / 10) * 38;
            renderer.fillRoundedRect(x + 58, y + 15, 116, 30, 8, lumo::rgba(0x50, 0x3c, 0x3c), lumo::rgba(0x37, 0x23, 0x23));
            const lumo::Size s = renderer.measureText(1.0f, buttons[i].c_str());
            renderer.drawText(x + 58 - s.w / 2, y + 5, 1.0f, lumo::rgba(0xe6, 0xe6, 0xe6), buttons[i].c_str());
        }
        for (int i = 0; i < 2000; ++i) {
            const float x = 4 + static_cast<float>(i % 8) * 159, y = 4 + static_cast<float>(i / 8) * 3.2f;
            renderer.drawText(x, y, 1.0f, lumo::rgba(0xaa, 0x96, 0x96), labels[i].c_str());
        }
        renderer.endFrame();
        renderer.present(fbW, fbH);
        window.swap();
        glFinish();
        const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (f >= 3) ms.push_back(elapsed);  // the first frames fill the glyph cache
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("frames %zu  median %.2f ms  mean %.2f ms  worst %.2f ms  (%dx%d, 2000 labels, 200 buttons)\n",
                ms.size(), median, std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size()),
                sorted.back(), fbW, fbH);
    // How much of a frame is shaping alone (no GL): every string measured once.
    const auto shapeStart = std::chrono::steady_clock::now();
    float sink = 0;
    for (int rep = 0; rep < 10; ++rep) {
        for (const auto& l : labels) sink += renderer.measureText(1.0f, l.c_str()).w;
        for (const auto& b : buttons) sink += renderer.measureText(1.0f, b.c_str()).w;
    }
    const double shapeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shapeStart).count() / 10;
    std::printf("measuring the frame's 2200 strings alone: %.2f ms (%g)\n", shapeMs, sink > 0 ? 1.0 : 0.0);

    // Terminal screens: 200 columns x 50 rows of 10 px text (all on screen), printable ASCII with box drawing.
    const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:;-_/|#$%&*()[]{}<>=+";
    const size_t alphabetSize = std::strlen(alphabet);
    auto row = [&](int n) {
        std::string text;
        for (int c = 0; c < 200; ++c) {
            if (c % 50 == 49) {
                text += "\u2502";  // a box-drawing column divider
            } else {
                text += alphabet[static_cast<size_t>(n * 7 + c * 13) % alphabetSize];
            }
        }
        return text;
    };
    const float termScale = 10.0f / 13.0f;
    const float cellW = renderer.measureText(termScale, "M").w, cellH = 13.0f;
    for (const bool allRowsChange : {false, true}) {
        std::vector<double> terminalMs;
        for (int f = 0; f < frames + 3; ++f) {
            const auto start = std::chrono::steady_clock::now();
            renderer.beginFrame(lumo::rgba(0x10, 0x10, 0x10));
            for (int r = 0; r < 50; ++r) {
                const int line = allRowsChange ? f * 50 + r : f + r;
                const float y = static_cast<float>(r) * cellH;
                renderer.fillRect(0, y, cellW * 12, cellH, lumo::rgba(0x20, 0x40, 0x20));
                const float runX = cellW * static_cast<float>(line % 150);
                renderer.fillRect(runX, y, cellW * 30, cellH, lumo::rgba(0x40, 0x20, 0x20));
                renderer.drawText(0, y, termScale, lumo::rgba(0xd0, 0xd0, 0xd0), row(line).c_str());
            }
            renderer.endFrame();
            renderer.present(fbW, fbH);
            window.swap();
            glFinish();
            const double elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (f >= 3) terminalMs.push_back(elapsed);
        }
        std::sort(terminalMs.begin(), terminalMs.end());
        std::printf("terminal 200x50, %s: median %.2f ms  worst %.2f ms\n",
                    allRowsChange ? "every row changes" : "scrolling a line per frame",
                    terminalMs[terminalMs.size() / 2], terminalMs.back());
    }
    return 0;
}
