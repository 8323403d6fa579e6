// Cost of one frame of a terminal view: one 200 x 50 pane full of coloured text in a real window, drawn through the
// GL renderer, in three situations, drawn alternately frame by frame so a change in the machine's load hits all alike:
//   - one row changed since the last frame (a counter rewritten in the middle of the screen),
//   - the whole screen scrolled (a line feed at the bottom, then a new line of text),
//   - nothing changed.
// The bytes are written into the emulator before the frame starts, so only the view's own work is measured.
// Reported per situation: the median CPU time of the drawing thread from layout to the end of the frame (before
// the hand-off to GL), and the median wall time of the whole frame with present, swap and glFinish.
//
// Usage: TerminalViewFrameBench [frames] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "bench/BenchSupport.h"
#include "bench/lumo/BenchWindow.h"
#include "lumo/Context.h"
#include "lumo/gl/GlRenderer.h"
#include "terminal/ColorScheme.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalSearch.h"
#include "terminal/TerminalSelection.h"
#include "terminal/view/ShellTerminalView.h"
#include "terminal/view/TerminalViewHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace ovrin;

namespace {

constexpr int kRows = 50;
constexpr int kCols = 200;
constexpr float kFontSize = 14;

using ovrin::bench::median;

// A line as wide as the pane in the colours of a typical listing: words in a few foreground colours, a bold word,
// and now and then a coloured background.
std::string textLine(int n) {
    static const char* words[] = {"drwxr-xr-x", "root", "4096", "Dec", "13", "18:10", "config.yaml", "error:",
                                  "connection", "refused", "[INFO]", "done.", "/var/log/syslog", "12345"};
    std::string s;
    int width = 0;
    for (int i = 0; width < kCols - 16; ++i) {
        const int pick = (n * 7 + i * 3) % 14;
        char sgr[32];
        switch ((n + i) % 6) {
        case 0: std::snprintf(sgr, sizeof sgr, "\x1b[3%dm", 1 + (n + i) % 7); break;
        case 1: std::snprintf(sgr, sizeof sgr, "\x1b[1;3%dm", 1 + i % 7); break;
        case 2: std::snprintf(sgr, sizeof sgr, "\x1b[38;5;%dm", (n * 13 + i * 29) % 256); break;
        case 3: std::snprintf(sgr, sizeof sgr, "\x1b[4%dm", 1 + i % 7); break;
        default: std::snprintf(sgr, sizeof sgr, "\x1b[0m"); break;
        }
        s += sgr;
        s += words[pick];
        s += "\x1b[0m ";
        width += static_cast<int>(std::char_traits<char>::length(words[pick])) + 1;
    }
    return s;
}

// One pane behind a host, as the tab manager holds it.
struct BenchHost final : TerminalViewHost {
    Scrollback scrollback{10000};
    TerminalEmulator emulator{24, 80};
    TerminalSelection selection;
    TerminalSearch search;
    int scrollOffset = 0;

    BenchHost() {
        emulator.setScrollback(&scrollback);
        applyColorScheme(emulator, *defaultColorScheme());
    }
    bool findPane(uint32_t, TerminalViewPane& out) override {
        out.emulator = &emulator;
        out.scrollback = &scrollback;
        out.selection = &selection;
        out.search = &search;
        out.scrollOffset = &scrollOffset;
        out.colorScheme = defaultColorScheme();
        out.focused = true;
        return true;
    }
    void focusPane(uint32_t) override {}
    bool copyToClipboard(const std::string&) override { return true; }
    void openLink(const std::string&) override {}
};

// Places its only child, the terminal view, at the pane's size in the top left corner of the window.
class PaneFrame final : public lumo::Widget {
public:
    PaneFrame(float w, float h) : w_(w), h_(h) {}
    void layout(lumo::Renderer& r, const lumo::Rect& rect) override {
        bounds = rect;
        for (auto& c : children) c->layout(r, lumo::Rect{rect.x, rect.y, w_, h_});
    }

private:
    float w_, h_;
};

enum class Change { OneRow, Scroll, Nothing };

struct Subject {
    const char* name;
    Change change;
    BenchHost host;
    lumo::Context ctx;
    std::vector<double> wallMs, cpuMs;
    int counter = 0;

    Subject(const char* n, Change c, float paneW, float paneH) : name(n), change(c) {
        auto frame = std::make_unique<PaneFrame>(paneW, paneH);
        frame->addChild(std::make_unique<ShellTerminalView>(1, nullptr, &host, nullptr, nullptr));
        ctx.setRoot(std::move(frame));
    }

    void fillScreen() {
        host.emulator.write("\x1b[H\x1b[2J");
        for (int r = 0; r < kRows; ++r) host.emulator.write((r ? "\r\n" : "") + textLine(r));
    }

    void advance() {
        ++counter;
        char buf[96];
        switch (change) {
        case Change::OneRow:
            std::snprintf(buf, sizeof buf, "\x1b[25;1H\x1b[1;33mframe %08d\x1b[0m \x1b[32mok\x1b[0m", counter);
            host.emulator.write(buf);
            break;
        case Change::Scroll: host.emulator.write("\r\n" + textLine(counter)); break;
        case Change::Nothing: break;
        }
    }
};

void frame(BenchWindow& bench, Subject& s, bool record) {
    s.advance();
    bench.timedFrame(s.ctx, record, s.wallMs, s.cpuMs);
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    // The window must hold the pane; the cell is known only once the font is loaded, so allow a generous one.
    auto bench = BenchWindow::open("Ovrin terminal view bench", font, 1900, 1070);
    if (!bench) return 1;
    const float cellW = bench->renderer.measureText(kFontSize / 13, "M").w;
    const float cellH = lumo::lineHeight(kFontSize / 13);
    const float paneW = std::ceil(cellW * kCols), paneH = cellH * kRows;
    if (paneW > static_cast<float>(bench->fbW) || paneH > static_cast<float>(bench->fbH)) {
        std::fprintf(stderr, "the window (%dx%d) cannot hold a %dx%d pane of %.1fx%.1f cells\n", bench->fbW,
                     bench->fbH, kCols, kRows, cellW, cellH);
        return 1;
    }

    Subject oneRow{"one row changed", Change::OneRow, paneW, paneH};
    Subject scroll{"full scroll", Change::Scroll, paneW, paneH};
    Subject idle{"nothing changed", Change::Nothing, paneW, paneH};
    Subject* subjects[] = {&oneRow, &scroll, &idle};
    // The first frame fits the grid; the screen is filled once the emulator has the pane's size.
    for (Subject* s : subjects) frame(*bench, *s, false);
    for (Subject* s : subjects) {
        if (s->host.emulator.rows() != kRows || s->host.emulator.cols() != kCols) {
            std::fprintf(stderr, "the view fitted %dx%d cells, not %dx%d\n", s->host.emulator.cols(),
                         s->host.emulator.rows(), kCols, kRows);
            return 1;
        }
        s->fillScreen();
    }
    // A few unrecorded rounds fill the glyph and text caches.
    for (int f = 0; f < frames + 10; ++f)
        for (Subject* s : subjects) frame(*bench, *s, f >= 10);

    std::printf("terminal view, %dx%d cells of %.1fx%.1f px, %d frames each:\n", kCols, kRows, cellW, cellH, frames);
    for (Subject* s : subjects)
        std::printf("  %-16s drawing-thread CPU median %7.3f ms   frame (with glFinish) median %7.3f ms\n", s->name,
                    median(s->cpuMs), median(s->wallMs));
    return 0;
}
