// Frame time with the settings page open on its longest section: the program's whole catalogue (its hidden keys
// hidden), the page shown as the shell shows hosted views, in a 1280 x 800 window, each frame built, laid out,
// painted, presented and finished (glFinish). The pointer rests on the page, so hover is part of every frame.
// Prints the median and 95th percentile in milliseconds.
// Usage: SettingsViewFrameBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "bench/lumo/BenchWindow.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/ViewHost.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Overlay.h"
#include "shell/SettingsView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void loadCatalogue(ovrin::SettingsManager& settings) {
    ovrin::addAllSettingSections(settings, {"default-dark", "default-light"}, {"dark", "light"}, {"matrix"});
}

// The section with the most rows on the page.
std::string longestSection(const ovrin::SettingsManager& settings, size_t* rows) {
    const auto& hidden = ovrin::hiddenSettingKeys();
    std::string best;
    *rows = 0;
    for (const auto& section : settings.sections()) {
        size_t n = 0;
        for (const auto& def : settings.definitionsInSection(section))
            if (std::find(hidden.begin(), hidden.end(), def.key) == hidden.end()) ++n;
        if (n > *rows) {
            *rows = n;
            best = section;
        }
    }
    return best;
}

lumo::Button* findButton(lumo::Widget* w, const std::string& label) {
    if (auto* b = dynamic_cast<lumo::Button*>(w); b && b->label == label) return b;
    for (auto& c : w->children)
        if (auto* found = findButton(c.get(), label)) return found;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    auto bench = BenchWindow::open("Ovrin settings page bench", font);
    if (!bench) return 1;
    auto& renderer = bench->renderer;
    const int fbW = bench->fbW, fbH = bench->fbH;

    ovrin::SettingsManager settings("", nullptr);
    loadCatalogue(settings);
    ovrin::SettingsView view(settings);
    for (const auto& key : ovrin::hiddenSettingKeys()) view.hideSetting(key);
    lumo::Context context;
    context.setRoot(lumo::makeBox());  // the window behind the page
    lumo::ViewHost host(context);
    host.add(view);

    auto frame = [&](float mouseX, float mouseY) {
        host.frame();
        renderer.resize(fbW, fbH);
        renderer.setContentScale(bench->window.contentScale());
        renderer.beginFrame(context.theme.colorOr("background", 0xFF171211));
        context.frame(renderer, 1 / 60.0f, mouseX, mouseY);
        renderer.endFrame();
        renderer.present(fbW, fbH);
        bench->window.swap();
        bench->glFinish();
    };

    view.open();
    for (int i = 0; i < 30; ++i) frame(640, 400);  // the modal slides in and the glyph cache fills
    size_t rows = 0;
    const std::string section = longestSection(settings, &rows);
    if (lumo::Button* b = findButton(context.layers().back().get(), section)) {
        const float x = b->bounds.x + b->bounds.w / 2, y = b->bounds.y + b->bounds.h / 2;
        context.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonDown, .x = x, .y = y});
        context.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonUp, .x = x, .y = y});
    }
    for (int i = 0; i < 10; ++i) frame(640, 400);
    if (view.selectedSection() != section) {
        std::fprintf(stderr, "the page did not switch to %s\n", section.c_str());
        return 1;
    }

    std::vector<double> ms;
    for (int f = 0; f < frames; ++f) {
        const auto start = std::chrono::steady_clock::now();
        frame(640, 400);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("settings page on \"%s\" (%zu rows), %dx%d, %zu frames: median %.2f ms  p95 %.2f ms  worst %.2f ms\n",
                section.c_str(), rows, fbW, fbH, ms.size(), percentile(ms, 0.5), percentile(ms, 0.95),
                *std::max_element(ms.begin(), ms.end()));
    return 0;
}
