// Frame time of a busy widget tree driven through lumo::Context: a 1280 x 800 window holding 2,000 Label widgets
// and 200 Button widgets in boxes, each frame laid out, updated and painted by Context::frame, then presented and
// swapped. Prints the median, mean and worst frame, and the share spent in layout alone.
// Usage: WidgetTreeFrameBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "bench/lumo/BenchWindow.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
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

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Ten rows of 20 buttons above eight columns of 250 labels each.
std::unique_ptr<lumo::Widget> buildTree() {
    auto root = lumo::makeBox();
    root->setPadding(4);
    root->gap = 4;
    for (int r = 0; r < 10; ++r) {
        lumo::Box* row = lumo::addBox(*root);
        row->direction = lumo::Box::Row;
        row->gap = 4;
        for (int i = 0; i < 20; ++i) {
            auto* b = lumo::addButton(*row, "Button " + std::to_string(r * 20 + i), nullptr);
            b->textScale = 0.6f; // twenty fit across 1280 px
            b->padX = 6;
            b->padY = 3;
        }
    }
    lumo::Box* columns = lumo::addBox(*root);
    columns->direction = lumo::Box::Row;
    columns->flex = 1;
    for (int c = 0; c < 8; ++c) {
        lumo::Box* col = lumo::addBox(*columns);
        col->flex = 1;
        for (int i = 0; i < 250; ++i) {
            const int n = c * 250 + i;
            auto* l = lumo::addLabel(*col, "Label " + std::to_string(n) + " host-" + std::to_string(n % 97), 0.5f);
            l->height = 2.1f; // 250 rows must share the height left below the buttons
        }
    }
    return root;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    auto bench = BenchWindow::open("Ovrin widget tree bench", font);
    if (!bench) return 1;
    auto& window = bench->window;
    auto& renderer = bench->renderer;
    auto glFinish = bench->glFinish;
    const int fbW = bench->fbW, fbH = bench->fbH;

    lumo::Context context;
    context.setRoot(buildTree());
    std::vector<double> ms, layoutMs;
    for (int f = 0; f < frames + 3; ++f) {
        const auto start = std::chrono::steady_clock::now();
        renderer.resize(fbW, fbH);
        renderer.setContentScale(window.contentScale());
        renderer.beginFrame(context.theme.colorOr("background", 0xFF171211));
        context.frame(renderer, 1 / 60.0f, 640, 30); // the pointer rests on a button
        renderer.endFrame();
        renderer.present(fbW, fbH);
        window.swap();
        glFinish();
        const auto end = std::chrono::steady_clock::now();
        int w = 0, h = 0;
        renderer.logicalSize(&w, &h);
        context.root()->layout(renderer, lumo::Rect{0, 0, static_cast<float>(w), static_cast<float>(h)});
        const auto layoutEnd = std::chrono::steady_clock::now();
        if (f >= 3) { // the first frames fill the glyph cache
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            layoutMs.push_back(std::chrono::duration<double, std::milli>(layoutEnd - end).count());
        }
    }
    std::printf("frames %zu  median %.2f ms  mean %.2f ms  worst %.2f ms  (%dx%d, 2000 labels, 200 buttons)\n",
                ms.size(), medianOf(ms), std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size()),
                *std::max_element(ms.begin(), ms.end()), fbW, fbH);
    std::printf("layout of the tree alone: median %.2f ms\n", medianOf(layoutMs));
    return 0;
}
