// The screensaver grid painter on the recording renderer: what it draws for each kind of cell, and that a row goes
// out as runs of one colour rather than a call per cell.
#include "plugins/runtime/screensaver/CellGrid.h"
#include "shell/ScreensaverPainter.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

using lumo::test::FakeRenderer;
using screensaver::CellGrid;
using screensaver::CellStyle;

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kGridBg = 0xFF202020;

CellStyle pen(uint32_t fg, uint32_t bg = 0) {
    CellStyle style;
    style.fg = fg;
    style.bg = bg;
    return style;
}

class ScreensaverPainterTest : public ::testing::Test {
protected:
    void paint(float width = 100, float height = 60) {
        r.beginFrame(0xFF000000);
        paintScreensaverGrid(r, grid, lumo::Rect{0, 0, width, height}, cell);
    }
    FakeRenderer r;
    CellGrid grid;
    ScreensaverCell cell{7, 20, 1};
};

TEST_F(ScreensaverPainterTest, MeasuresTheCellFromTheTerminalFontSize) {
    struct Case {
        float fontSize, textScale;
    };
    for (const Case c : {Case{13, 1}, Case{26, 2}, Case{0, 14.0f / 13}, Case{0.5f, 14.0f / 13}}) {
        const ScreensaverCell measured = measureScreensaverCell(r, c.fontSize);
        EXPECT_FLOAT_EQ(measured.textScale, c.textScale) << c.fontSize;
        EXPECT_FLOAT_EQ(measured.width, 7 * c.textScale) << c.fontSize;  // "M" on the recording renderer
        EXPECT_FLOAT_EQ(measured.height, 13 * c.textScale + 7) << c.fontSize;
    }
}

TEST_F(ScreensaverPainterTest, RowsGoOutAsRunsOfOneColourWithTheirBlanksKept) {
    grid.resize(2, 10);
    grid.setBackground(0);
    grid.print(0, 0, "ab cd", pen(kGreen));
    grid.print(0, 5, "EF", pen(kRed));
    grid.fill(1, 2, 2, 6, U' ', pen(kGreen, kBlue));
    paint(70, 40);
    const auto texts = r.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "ab cd");
    EXPECT_EQ(texts[0].color, kGreen);
    EXPECT_FLOAT_EQ(texts[0].x, 0);
    EXPECT_EQ(texts[1].text, "EF");
    EXPECT_EQ(texts[1].color, kRed);
    EXPECT_FLOAT_EQ(texts[1].x, 35);
    // One rectangle for the four blue cells of the second row; nothing for the transparent ones.
    const auto rects = r.ofOp(FakeRenderer::Op::Rect);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].color, kBlue);
    EXPECT_FLOAT_EQ(rects[0].x, 14);
    EXPECT_FLOAT_EQ(rects[0].y, 20);
    EXPECT_FLOAT_EQ(rects[0].w, 28);
}

// A letter as wide as a cell stays in its run; one of another advance (on the recording renderer every byte is
// 7 wide, so any letter beyond ASCII) ends the run, and the next starts at its own column.
TEST_F(ScreensaverPainterTest, ALetterOfAnotherWidthEndsItsRun) {
    grid.resize(1, 6);
    grid.setBackground(0);
    grid.print(0, 0, "ab\u2591cd", pen(kGreen));
    paint(42, 20);
    const auto texts = r.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "ab\u2591");
    EXPECT_EQ(texts[1].text, "cd");
    EXPECT_FLOAT_EQ(texts[1].x, 21);
}

TEST_F(ScreensaverPainterTest, AttributesChangeTheColoursAsDrawn) {
    grid.resize(1, 4);
    grid.setBackground(kGridBg);
    CellStyle dim = pen(0xFFF0F0F0);
    dim.dim = true;
    grid.set(0, 0, U'd', dim);
    CellStyle reverse = pen(kRed);
    reverse.reverse = true;
    grid.set(0, 1, U'r', reverse);
    CellStyle reverseOwnBg = pen(kRed, kBlue);
    reverseOwnBg.reverse = true;
    grid.set(0, 2, U's', reverseOwnBg);
    CellStyle underline = pen(kGreen);
    underline.underline = true;
    grid.set(0, 3, U'u', underline);
    paint(28, 20);

    const FakeRenderer::Call* d = r.findText("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->color, 0xFF787878u) << "dim halves red, green and blue and keeps alpha";
    // Reverse: the cell takes the glyph colour, the glyph the cell's background, or the grid's when it has none.
    ASSERT_NE(r.findText("r"), nullptr);
    EXPECT_EQ(r.findText("r")->color, kGridBg);
    ASSERT_NE(r.findText("s"), nullptr);
    EXPECT_EQ(r.findText("s")->color, kBlue);
    const auto rects = r.ofOp(FakeRenderer::Op::Rect);
    ASSERT_GE(rects.size(), 3u);
    EXPECT_EQ(rects[0].color, kGridBg);  // the grid's area first
    EXPECT_EQ(rects[1].color, kRed);     // both reversed cells: one run of red
    EXPECT_FLOAT_EQ(rects[1].x, 7);
    EXPECT_FLOAT_EQ(rects[1].w, 14);
    // Underline: a one-pixel line of the glyph colour along the cell's bottom.
    const auto& line = rects.back();
    EXPECT_EQ(line.color, kGreen);
    EXPECT_FLOAT_EQ(line.x, 21);
    EXPECT_FLOAT_EQ(line.y, 19);
    EXPECT_FLOAT_EQ(line.h, 1);

    // A reversed cell over a transparent grid draws its glyph opaque black.
    r.calls.clear();
    grid.setBackground(0);
    paint(28, 20);
    ASSERT_NE(r.findText("r"), nullptr);
    EXPECT_EQ(r.findText("r")->color, screensaver::kOpaqueBlack);
}

TEST_F(ScreensaverPainterTest, TheGridIsCentredAndAnEmptyOneDrawsNothing) {
    grid.resize(2, 4);
    grid.setBackground(kGridBg);
    grid.print(0, 0, "x", pen(kGreen));
    paint(100, 60);
    const auto rects = r.ofOp(FakeRenderer::Op::Rect);
    ASSERT_FALSE(rects.empty());
    EXPECT_FLOAT_EQ(rects[0].x, 36);  // (100 - 4 x 7) / 2
    EXPECT_FLOAT_EQ(rects[0].y, 10);  // (60 - 2 x 20) / 2
    ASSERT_EQ(r.texts().size(), 1u);
    EXPECT_FLOAT_EQ(r.texts()[0].x, 36);

    for (const auto& [rows, cols] : {std::pair{0, 4}, std::pair{3, 0}}) {
        r.calls.clear();
        grid.resize(rows, cols);
        paint();
        EXPECT_TRUE(r.calls.empty()) << rows << "x" << cols;
    }
    r.calls.clear();
    grid.resize(2, 2);
    cell.width = 0;
    paint();
    EXPECT_TRUE(r.calls.empty());
}

} // namespace
} // namespace ovrin
