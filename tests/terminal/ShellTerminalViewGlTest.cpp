#include "lumo/Theme.h"
#include "terminal/ColorScheme.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalSearch.h"
#include "terminal/TerminalSelection.h"
#include "terminal/view/ShellTerminalView.h"
#include "terminal/view/TerminalGridRenderer.h"
#include "terminal/view/TerminalLumoDrawSink.h"
#include "terminal/view/TerminalViewHost.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using test::GlTestWindow;

struct OnePaneHost final : TerminalViewHost {
    Scrollback scrollback{1000};
    TerminalEmulator emulator{24, 80};
    TerminalSelection selection;
    TerminalSearch search;
    int scrollOffset = 0;

    OnePaneHost() {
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

// The view's area, away from the window's corner and off the pixel grid, so the canvas's placement shows.
constexpr lumo::Rect kArea{3.5f, 2.25f, 300, 130};

struct ViewGlTest : ::testing::Test {
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
        win = std::make_unique<GlTestWindow>(320, 140);
        ASSERT_TRUE(win->ok()) << win->error();
        ASSERT_TRUE(win->renderer().loadFont(test::uiFontPath().c_str()));
    }
    // One frame of the window showing the view; returns the pixels of the view's area, row by row.
    std::vector<lumo::Color> frame(ShellTerminalView& view) {
        lumo::GlRenderer& r = win->renderer();
        r.beginFrame(0xff000000);
        view.layout(r, kArea);
        view.update(0);
        view.paint(r, theme);
        r.endFrame();
        return capture();
    }
    // The same state drawn straight into a frame by the grid renderer, with no canvas.
    std::vector<lumo::Color> directFrame(const ShellTerminalView& view) {
        lumo::GlRenderer& r = win->renderer();
        TerminalGridState state;
        TerminalRenderOptions options;
        options.emulator = &host.emulator;
        options.scrollback = &host.scrollback;
        options.colorScheme = defaultColorScheme();
        options.cursorColor = defaultColorScheme()->cursor;
        options.focused = true;
        TerminalLumoDrawSink sink(&r, 14);
        int rows = 0, cols = 0;
        r.beginFrame(0xff000000);
        renderTerminalGrid(state, sink, options, kArea.x, kArea.y, kArea.w, kArea.h, 0, rows, cols, view.cellWidth(),
                           view.cellHeight(), 14);
        r.endFrame();
        return capture();
    }
    std::vector<lumo::Color> capture() {
        win->capture();
        std::vector<lumo::Color> out;
        for (int y = 0; y < 140; ++y)
            for (int x = 0; x < 320; ++x) out.push_back(win->pixel(x, y));
        return out;
    }
    // Pixels that differ between two captures within the rows [y0, y1).
    static int differing(const std::vector<lumo::Color>& a, const std::vector<lumo::Color>& b, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 320; ++x) {
                const auto i = static_cast<size_t>(y * 320 + x);
                n += a[i] != b[i];
            }
        return n;
    }

    std::unique_ptr<GlTestWindow> win;
    lumo::Theme theme = lumo::Theme::makeDefault();
    OnePaneHost host;
};

TEST_F(ViewGlTest, APartialRepaintShowsTheChangedRowAndKeepsTheOthersPixelForPixel) {
    ShellTerminalView view(1, nullptr, &host, nullptr, nullptr);
    host.emulator.write("\x1b[41m  \x1b[0m\x1b[1;32mfirst\x1b[0m row\r\nsecond \x1b[4munderlined\x1b[0m\r\nthird");
    const auto before = frame(view);
    ASSERT_EQ(view.lastRepaintedRows(), host.emulator.rows());
    ASSERT_GE(host.emulator.rows(), 4);
    const float ch = view.cellHeight();
    const auto rowTop = [&](int r) { return static_cast<int>(kArea.y + r * ch); };

    // Row 2, where the cursor is, gets a coloured first cell: its left edge is the area's, off the pixel grid.
    host.emulator.write("\r\x1b[45m \x1b[0mthird changed");
    const auto after = frame(view);
    ASSERT_EQ(view.lastRepaintedRows(), 1);
    if (const char* bin = std::getenv("OVRIN_BINARY_DIR")) win->writePng(std::string(bin) + "/terminal-view-gl.png");
    // The changed row shows the new text; the other rows keep their pixels.
    EXPECT_GT(differing(before, after, rowTop(2), rowTop(3)), 20);
    EXPECT_EQ(differing(before, after, 0, rowTop(2)), 0);
    EXPECT_EQ(differing(before, after, rowTop(3) + 1, 140), 0);

    // And the whole picture is the one drawn at once, by a fresh view and straight into the frame.
    ShellTerminalView fresh(1, nullptr, &host, nullptr, nullptr);
    const auto whole = frame(fresh);
    EXPECT_EQ(fresh.lastRepaintedRows(), host.emulator.rows());
    EXPECT_EQ(differing(after, whole, 0, 140), 0);
    EXPECT_EQ(differing(after, directFrame(view), 0, 140), 0);
}

TEST_F(ViewGlTest, ACursorBlinkComposesOnlyTheCursorsCellAndLeavesTheWholeFramesPixels) {
    ShellTerminalView view(1, nullptr, &host, nullptr, nullptr);
    host.emulator.write("\x1b[?12h\x1b[44mblue\x1b[0m prompt$ ");
    ASSERT_TRUE(host.emulator.cursorBlink());
    lumo::GlRenderer& r = win->renderer();
    view.setFrameDt(0);
    frame(view);
    ASSERT_TRUE(r.lastFrameStats().whole);
    frame(view);
    EXPECT_EQ(r.lastFrameStats().composedPixels, 0) << "nothing changed";

    // Past half a period the cursor is off: only its cell is composed again.
    view.setFrameDt(kTerminalBlinkHalfPeriod + 0.05f);
    const auto off = frame(view);
    const auto stats = r.lastFrameStats();
    EXPECT_FALSE(stats.whole);
    ASSERT_EQ(stats.damage.size(), 1u);
    const float col = static_cast<float>(host.emulator.cursorCol());
    ASSERT_EQ(host.emulator.cursorRow(), 0);
    // The cell's whole pixels (its edges are off the pixel grid).
    const lumo::PixelRect cell{static_cast<int>(std::ceil(kArea.x + col * view.cellWidth())),
                               static_cast<int>(std::ceil(kArea.y)),
                               static_cast<int>(kArea.x + (col + 1) * view.cellWidth()),
                               static_cast<int>(kArea.y + view.cellHeight())};
    EXPECT_EQ(stats.damage[0].intersect(cell), cell) << "the cursor's cell is composed";
    EXPECT_LE(stats.composedPixels, static_cast<int64_t>((view.cellWidth() + 4) * (view.cellHeight() + 4)));
    EXPECT_EQ(view.lastRepaintedRows(), 0) << "no row of cells was drawn again";

    // And the picture is the one a whole frame draws.
    r.setPartialFrames(false);
    view.setFrameDt(0);
    const auto whole = frame(view);
    EXPECT_TRUE(r.lastFrameStats().whole);
    EXPECT_EQ(differing(off, whole, 0, 140), 0);
    EXPECT_EQ(win->countDifferent(cell.x0, cell.y0, cell.x1, cell.y1, defaultColorScheme()->background), 0)
        << "the cursor is off";
}

TEST_F(ViewGlTest, ANewRendererGetsEveryRowDrawnAgain) {
    ShellTerminalView view(1, nullptr, &host, nullptr, nullptr);
    host.emulator.write("\x1b[44mblue\x1b[0m text");
    const auto first = frame(view);
    frame(view);
    ASSERT_EQ(view.lastRepaintedRows(), 0);
    // A renderer made anew (as after a lost context) knows none of the old canvases.
    win.reset();
    win = std::make_unique<GlTestWindow>(320, 140);
    ASSERT_TRUE(win->ok()) << win->error();
    ASSERT_TRUE(win->renderer().loadFont(test::uiFontPath().c_str()));
    const auto again = frame(view);
    EXPECT_EQ(view.lastRepaintedRows(), host.emulator.rows());
    EXPECT_EQ(differing(first, again, 0, 140), 0);
}

} // namespace
} // namespace ovrin
