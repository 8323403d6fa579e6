/*
 * Draws a small emulator screen through the real GL renderer into a test window and checks the
 * captured pixels. Escape sequences fill the emulator, one frame is rendered from it, and cell
 * positions are then turned into pixels with the same cell width and height the renderer was
 * given. Backgrounds must match the scheme exactly, while glyphs are judged by pixel counts, as
 * their shapes depend on the font.
 */
#include "terminal/ColorScheme.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/view/TerminalGridRenderer.h"
#include "terminal/view/TerminalLumoDrawSink.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace ovrin {
namespace {

using test::GlTestWindow;

TEST(TerminalGridGl, PaintsColouredCellsAndGlyphsThroughTheGlRenderer) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
    GlTestWindow win(240, 100);
    ASSERT_TRUE(win.ok()) << win.error();
    lumo::GlRenderer& r = win.renderer();
    ASSERT_TRUE(r.loadFont(test::uiFontPath().c_str()));

    const ColorScheme& scheme = *findColorScheme("default-dark");
    TerminalEmulator emu(3, 20);
    applyColorScheme(emu, scheme);
    // Row 0 becomes red blanks in columns 0 to 2, AB in 3 and 4, and green GG in 5 and 6; the
    // checks below rely on these columns.
    emu.write("\x1b[41m   \x1b[0mAB\x1b[32mGG\x1b[0m\r\n\x1b[?25l");

    const float size = 14;
    const float cw = r.measureText(size / 13, "M").w, ch = size + 7;
    // The width is a divisor and the sampling step below, so a failed measurement must stop the
    // test here.
    ASSERT_GT(cw, 4);
    TerminalGridState state;
    TerminalRenderOptions options;
    options.emulator = &emu;
    options.colorScheme = &scheme;
    TerminalLumoDrawSink sink(&r, size);
    int rows = 0, cols = 0;
    r.beginFrame(0xff000000);
    EXPECT_TRUE(renderTerminalGrid(state, sink, options, 0, 0, 240, 100, 0, rows, cols, cw, ch, size));
    r.endFrame();
    win.capture();
    if (const char* bin = std::getenv("OVRIN_BINARY_DIR")) win.writePng(std::string(bin) + "/terminal-grid-gl.png");
    EXPECT_EQ(cols, static_cast<int>(240 / cw));
    // The count comes from the drawn area, not the emulator's initial 3 rows: 100 / 21 is 4.76,
    // cut to 4.
    EXPECT_EQ(rows, 4);

    const auto px = [&](float col, float row) {
        return win.pixel(static_cast<int>(col * cw), static_cast<int>(row * ch));
    };
    // A red background cell has the palette's exact colour, and so has the empty area its default background.
    EXPECT_EQ(px(1.5f, 0.5f), scheme.palette[1]);
    EXPECT_EQ(px(10.5f, 1.5f), scheme.background);
    // The glyph cells are not blank, and the green text is drawn green.
    const int y0 = 0, y1 = static_cast<int>(ch);
    for (int c = 3; c < 7; ++c) {
        // Rounding the left edge up and the right edge down keeps a neighbour's pixels out of the
        // count.
        const int x0 = static_cast<int>(std::ceil(c * cw)), x1 = static_cast<int>((c + 1) * cw);
        EXPECT_GT(win.countDifferent(x0, y0, x1, y1, scheme.background), 4) << "cell " << c;
    }
    int greenish = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = static_cast<int>(5 * cw) + 1; x < static_cast<int>(7 * cw); ++x) {
            const lumo::Color p = win.pixel(x, y);
            // The margin of 40 over both red and blue keeps grey or white edge pixels from
            // counting as green.
            if (lumo::green(p) > lumo::red(p) + 40 && lumo::green(p) > lumo::blue(p) + 40) ++greenish;
        }
    EXPECT_GT(greenish, 4);
    // The cursor was hidden: the cell after the text is plain background.
    EXPECT_EQ(win.countDifferent(static_cast<int>(std::ceil(8 * cw)), static_cast<int>(ch),
                                 static_cast<int>(9 * cw), static_cast<int>(2 * ch), scheme.background),
              0);
}

} // namespace
} // namespace ovrin
