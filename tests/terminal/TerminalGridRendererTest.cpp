/*
 * Paints a small emulator grid into a sink that records draw calls, then checks the positions,
 * colours and order of what was recorded. The tests write escape sequences or change the shared
 * options, call paint(), and read the operations back. Render state and options persist within a
 * test, so later paints build on earlier ones. A paint clears the record first, so pointers into
 * it last only until the next one.
 */
#include "lumo/themes/ThemeEngine.h"
#include "terminal/ColorScheme.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalSelection.h"
#include "terminal/view/TerminalDrawSink.h"
#include "terminal/view/TerminalGridRenderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

struct Op {
    char kind;  // 'r' rect, 'l' line, 't' text
    float x0, y0, x1, y1;
    lumo::Color color;
    std::string text;
};

struct RecordingSink final : TerminalDrawSink {
    std::vector<Op> ops;
    void fillRect(float x0, float y0, float x1, float y1, lumo::Color c, float) override {
        // Empty rectangles leave no record, so finding one by colour means that some area was
        // really filled.
        if (x1 > x0 && y1 > y0) ops.push_back({'r', x0, y0, x1, y1, c, {}});
    }
    void drawLine(float x0, float y0, float x1, float y1, lumo::Color c, float) override {
        ops.push_back({'l', x0, y0, x1, y1, c, {}});
    }
    void drawText(float x, float y, float, lumo::Color c, std::string_view t) override {
        ops.push_back({'t', x, y, x, y, c, std::string(t)});
    }
    // The width counts bytes, not characters: the indicator text " 5/6 " is 5 bytes and measures
    // 50, which the scroll test relies on.
    lumo::Size measureText(std::string_view t) override { return {static_cast<float>(t.size()) * 10, 20}; }
    std::vector<Op> texts() const {
        std::vector<Op> out;
        for (const auto& o : ops)
            if (o.kind == 't') out.push_back(o);
        return out;
    }
    // Gives the first match in draw order, or null, as a pointer into ops that the next clear or
    // append can invalidate.
    const Op* rectOf(lumo::Color c) const {
        for (const auto& o : ops)
            if (o.kind == 'r' && o.color == c) return &o;
        return nullptr;
    }
};

// 10 x 20 cells, so cell (r, c) starts at (10c, 20r).
struct GridTest : ::testing::Test {
    Scrollback sb{1000};
    TerminalEmulator emu{4, 8};
    const ColorScheme& scheme = *findColorScheme("default-dark");
    TerminalGridState state;
    TerminalRenderOptions options;
    RecordingSink sink;
    int rows = 0, cols = 0;

    void SetUp() override {
        emu.setScrollback(&sb);
        applyColorScheme(emu, scheme);
        options.emulator = &emu;
        options.scrollback = &sb;
        options.colorScheme = &scheme;
        options.cursorColor = scheme.cursor;
        options.focused = true;
    }
    bool paint() {
        sink.ops.clear();
        // An 80 by 80 area holds 8 columns of 10 and 4 rows of 20, the emulator's own size.
        return renderTerminalGrid(state, sink, options, 0, 0, 80, 80, 0.016f, rows, cols, 10, 20, 14);
    }
};

TEST_F(GridTest, PlainTextCostsOneTextCallPerLineOverOneBackground) {
    emu.write("hello\r\nworld");
    EXPECT_TRUE(paint());
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(cols, 8);
    EXPECT_FALSE(paint()) << "same grid: no resize reported";
    const auto t = sink.texts();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[0].text, "hello");
    EXPECT_EQ(t[0].y0, 0);
    EXPECT_EQ(t[0].color, scheme.foreground);
    EXPECT_EQ(t[1].text, "world");
    EXPECT_EQ(t[1].y0, 20);
    EXPECT_EQ(sink.ops[0].kind, 'r');
    EXPECT_EQ(sink.ops[0].color, scheme.background);
}

TEST_F(GridTest, ColoursSplitRunsAndBoldRedShowsBrightOnlyOnTheLiveScreen) {
    // Columns: a in 0, R in 1, the two green blanks in 2 and 3, z in 4. Colour 1 with bold is
    // shown as palette entry 1 + 8 = 9.
    emu.write("a\x1b[1;31mR\x1b[0m\x1b[42m  \x1b[0mz");
    paint();
    const auto t = sink.texts();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0].text, "a");
    EXPECT_EQ(t[1].text, "R");
    EXPECT_EQ(t[1].x0, 10);
    EXPECT_EQ(t[1].color, scheme.palette[9]);
    EXPECT_EQ(t[2].text, "  z");  // blanks on a coloured background still join the run of their text colour
    EXPECT_EQ(t[2].x0, 20);
    const Op* green = sink.rectOf(scheme.palette[2]);
    ASSERT_NE(green, nullptr);
    EXPECT_EQ(green->x0, 20);
    EXPECT_EQ(green->x1, 40);
    // Scrolled off, the bold red cell keeps the colour stored when it left: the normal red.
    emu.write("\r\n\r\n\r\n\r\n");
    // The text is on row 0, so three line feeds reach the bottom row and the fourth scrolls one
    // row out.
    ASSERT_EQ(sb.size(), 1);
    options.scrollOffset = 1;
    paint();
    bool found = false;
    for (const auto& op : sink.texts())
        if (op.text == "R") found = op.color == scheme.palette[1];
    EXPECT_TRUE(found);
}

TEST_F(GridTest, ReverseVideoSwapsTextAndBackground) {
    emu.write("\x1b[7mX");
    paint();
    const Op* bg = sink.rectOf(scheme.foreground);
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->x1, 10);
    EXPECT_EQ(sink.texts()[0].color, scheme.background);
}

TEST_F(GridTest, WideAndCombinedCellsAreDrawnOnTheirOwn) {
    // The literal is split because b and e are hex digits and would extend the escape before them.
    // The wide character takes columns 1 and 2, so b starts at column 3, x = 30.
    emu.write("a\xe4\xb8\xad" "be\xcc\x81");
    paint();
    const auto t = sink.texts();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1].text, "\xe4\xb8\xad");
    EXPECT_EQ(t[1].x0, 10);
    EXPECT_EQ(t[2].text, "b");
    EXPECT_EQ(t[2].x0, 30);
    EXPECT_EQ(t[3].text, "e\xcc\x81");
}

TEST_F(GridTest, CursorShapesAndWhenTheCursorHides) {
    // Positions in the sequence count from 1: row 2, column 3 is cell (1, 2), which spans x 20 to
    // 30 and y 20 to 40.
    emu.write("\x1b[2;3H\x1b[2 q");  // steady block
    paint();
    const Op* block = sink.rectOf(scheme.cursor);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->x0, 20);
    EXPECT_EQ(block->y0, 20);
    EXPECT_EQ(block->x1, 30);
    EXPECT_EQ(block->y1, 40);
    emu.write("\x1b[4 q");
    paint();
    EXPECT_EQ(sink.rectOf(scheme.cursor)->y0, 38);
    emu.write("\x1b[6 q");
    paint();
    EXPECT_EQ(sink.rectOf(scheme.cursor)->x1, 22);
    // A shape set in the options wins over the bar the emulator last asked for, so the full cell
    // width returns.
    options.cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;
    paint();
    EXPECT_EQ(sink.rectOf(scheme.cursor)->x1, 30);
    options.focused = false;
    paint();
    EXPECT_EQ(sink.rectOf(scheme.cursor), nullptr);
    options.hideCursorWhenUnfocused = false;
    paint();
    EXPECT_NE(sink.rectOf(scheme.cursor), nullptr);
    emu.write("\x1b[5 q");  // blinking: hidden in the second half of each period
    state.blinkClock = 0.6f;
    paint();
    EXPECT_EQ(sink.rectOf(scheme.cursor), nullptr);
    // Freezing shows the cursor even though the clock stands in the hidden half, and keeps the
    // clock from advancing.
    state.blinkFrozen = true;
    const float clock = state.blinkClock;
    paint();
    EXPECT_NE(sink.rectOf(scheme.cursor), nullptr);
    EXPECT_EQ(state.blinkClock, clock);
}

TEST_F(GridTest, ScrolledBackShowsHistoryTheIndicatorAndNoCursor) {
    for (int i = 0; i < 9; ++i) emu.write("l" + std::to_string(i) + "\r\n");
    ASSERT_EQ(sb.size(), 6);
    options.scrollOffset = 5;
    paint();
    EXPECT_EQ(sink.rectOf(scheme.cursor), nullptr);
    const auto t = sink.texts();
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(t[0].text, "l1");  // visible row 0 shows buffer row -5
    EXPECT_EQ(t.back().text, " 5/6 ");
    const Op* box = sink.rectOf(kScrollIndicatorBackground);
    ASSERT_NE(box, nullptr);
    // The box ends 4 short of the right and bottom edges of the 80 by 80 area. Its width is the 50
    // of the text plus 4 of padding on both sides.
    EXPECT_EQ(box->x1, 76);
    EXPECT_EQ(box->y1, 76);
    EXPECT_EQ(box->x0, 76 - (50 + 8));
    EXPECT_EQ(t.back().x0, box->x0 + 4);
}

TEST_F(GridTest, SelectionAndMatchesAreHighlightedOverTheirCells) {
    emu.write("abcdxy\r\nxyij");
    TerminalSelection sel;
    sel.begin(0, 2, SelectionMode::Characters);
    // The end column is exclusive: 3 covers columns 0 to 2 of the second row, ending at x = 30.
    sel.extendTo(1, 3);
    options.selection = &sel;
    // Two matches; the newer, on the second row, is current.
    TerminalSearch search;
    search.open("xy");
    search.update(options.scrollback, emu, emu.rows() - 1);
    options.search = &search;
    const lumo::ThemeInfo* theme = lumo::ThemeEngine::defaultTheme();
    options.theme = theme;
    paint();
    std::vector<const Op*> bands;
    for (const auto& op : sink.ops)
        if (op.kind == 'r' && op.color == scheme.selection) bands.push_back(&op);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0]->x0, 20);
    EXPECT_EQ(bands[0]->x1, 80);  // to the row's end
    EXPECT_EQ(bands[1]->x0, 0);
    EXPECT_EQ(bands[1]->x1, 30);
    const Op* current = sink.rectOf(lumo::withAlpha(theme->accent, 0xb4));
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->x0, 0);
    EXPECT_EQ(current->y0, 20);
    const Op* other = sink.rectOf(lumo::withAlpha(theme->warning, 0x78));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->x0, 40);
    EXPECT_EQ(other->x1, 60);
    // A press without a drag highlights nothing.
    sel.begin(0, 2, SelectionMode::Characters);
    paint();
    EXPECT_EQ(sink.rectOf(scheme.selection), nullptr);
}

TEST_F(GridTest, BellFlashCoversTheAreaAndTheFontCellIsTheFallback) {
    options.bellFlashing = true;
    paint();
    EXPECT_EQ(sink.ops.back().color, kBellFlashColor);
    // No cell given and no font: nothing to fit.
    sink.ops.clear();
    EXPECT_FALSE(renderTerminalGrid(state, sink, options, 0, 0, 80, 80, 0, rows, cols, 0, 0, 0));
    EXPECT_TRUE(sink.ops.empty());
}

} // namespace
} // namespace ovrin
