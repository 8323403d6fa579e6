/*
 * Checks what CellGrid's drawing calls leave in the grid by turning it into text and comparing
 * that with an expected picture. A table supplies a size, a drawing function and a picture per
 * case, and one parameterised test sizes a fresh grid, runs the function and compares. Separate
 * tests cover negative sizes, resizing, and the colours and attribute bits that a picture leaves
 * out.
 */
#include "plugins/runtime/screensaver/CellGrid.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin::screensaver {
namespace {

// The grid as text, one line per row: '.' for a blank cell, '?' for a code point outside ASCII and box lines
// by their look.
std::string picture(const CellGrid& grid) {
    std::string out;
    for (int r = 0; r < grid.rows(); ++r) {
        for (int c = 0; c < grid.cols(); ++c) {
            const uint32_t cp = grid.get(r, c).codePoint;
            if (cp == U' ') out += '.';
            else if (cp == 0x2500 || cp == 0x2501) out += '-';
            else if (cp == 0x2502) out += '|';
            else if (cp >= 0x250C && cp <= 0x2570) out += '+';
            else if (cp < 0x80) out += static_cast<char>(cp);
            else out += '?';
        }
        out += '\n';
    }
    return out;
}

CellGrid sized(int rows, int cols) {
    CellGrid grid;
    grid.resize(rows, cols);
    return grid;
}

// A negative row count becomes 0 while the column count stays as given, so there is no cell to
// write to. The three writes must then do nothing, and a read outside the grid yields a default
// Cell.
TEST(CellGrid, NegativeSizeHoldsNothingAndIgnoresWrites) {
    CellGrid grid;
    grid.resize(-3, 5);
    EXPECT_EQ(grid.rows(), 0);
    EXPECT_EQ(grid.cols(), 5);
    EXPECT_TRUE(grid.cells().empty());
    grid.set(0, 0, U'x', {});
    grid.fill(0, 0, 9, 9, U'x', {});
    grid.print(0, 0, "abc", {});
    EXPECT_EQ(grid.get(0, 0), Cell{});
}

TEST(CellGrid, ResizeBlanksEvenAtTheSameSize) {
    CellGrid grid = sized(2, 2);
    grid.set(1, 1, U'x', {});
    grid.resize(2, 2);
    EXPECT_EQ(picture(grid), "..\n..\n");
}

// The draw member is a plain function pointer, so the lambdas in the table must not capture
// anything.
struct DrawCase {
    const char* name;
    int rows, cols;
    void (*draw)(CellGrid&);
    const char* expected;
};

class CellGridDrawTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(CellGridDrawTest, DrawsExactlyTheseCells) {
    const DrawCase& c = GetParam();
    CellGrid grid = sized(c.rows, c.cols);
    c.draw(grid);
    EXPECT_EQ(picture(grid), c.expected) << c.name;
}

// Bounds differ by call: fill leaves out its larger row and column, so fill(4, 1, 1, 3) paints
// rows 1 to 3 and columns 1 to 2, while box draws on both corners given. The literal "A\xE2\x94"
// "B" is split because B would otherwise be read as a further hex digit. The string with a zero
// byte is given its length, 7, since a bare literal would end at the zero. From row -1 on two
// columns, "abcdef" spends "ab" above the grid and shows "cd" and "ef".
INSTANTIATE_TEST_SUITE_P(
    Shapes, CellGridDrawTest,
    ::testing::Values(
        DrawCase{"fill over an empty row range", 5, 10, [](CellGrid& g) { g.fill(2, 2, 2, 9, U'x', {}); },
                 "..........\n..........\n..........\n..........\n..........\n"},
        DrawCase{"fill with swapped corners excludes the larger bounds", 5, 5,
                 [](CellGrid& g) { g.fill(4, 1, 1, 3, U'x', {}); }, ".....\n.xx..\n.xx..\n.xx..\n.....\n"},
        DrawCase{"hline right to left with the default line", 1, 9, [](CellGrid& g) { g.hline(0, 7, 3, 0, {}); },
                 "...-----.\n"},
        DrawCase{"vline clipped at both ends", 3, 2, [](CellGrid& g) { g.vline(1, -5, 50, 0, {}); },
                 ".|\n.|\n.|\n"},
        DrawCase{"box one row high draws nothing", 7, 11,
                 [](CellGrid& g) { g.box(5, 5, 5, 9, BoxStyle::Light, {}, 0); },
                 "...........\n...........\n...........\n...........\n...........\n...........\n...........\n"},
        DrawCase{"box one column wide draws nothing", 3, 6,
                 [](CellGrid& g) { g.box(0, 4, 2, 4, BoxStyle::Light, {}, 0); }, "......\n......\n......\n"},
        DrawCase{"two by two box is four corners", 3, 3,
                 [](CellGrid& g) { g.box(0, 0, 1, 1, BoxStyle::Light, {}, 0xFF0000FF); }, "++.\n++.\n...\n"},
        DrawCase{"box beyond the right edge keeps its visible part", 4, 5,
                 [](CellGrid& g) { g.box(0, 1, 3, 9, BoxStyle::Rounded, {}, 0); }, ".+---\n.|...\n.|...\n.+---\n"},
        DrawCase{"box with a fill paints the interior blank", 3, 4,
                 [](CellGrid& g) {
                     // The x cells make the fill visible: on a blank grid the interior would look
                     // the same whether or not box had painted it.
                     g.fill(0, 0, 3, 4, U'x', {});
                     g.box(0, 0, 2, 3, BoxStyle::Light, {}, 0xFF0000FF);
                 },
                 "+--+\n|..|\n+--+\n"},
        DrawCase{"print wraps and stops below the last row", 2, 4,
                 [](CellGrid& g) { g.print(0, 3, "abcdef", {}); }, "...a\nbcde\n"},
        DrawCase{"print skips a cut-short sequence and resumes at the next byte", 1, 4,
                 [](CellGrid& g) { g.print(0, 0, "A\xE2\x94" "B", {}); }, "AB..\n"},
        DrawCase{"print skips stray bytes and zeros, keeps a newline as a cell", 1, 6,
                 [](CellGrid& g) { g.print(0, 0, std::string("a\x80\xFF\0b\nc", 7), {}); }, "ab\nc..\n"},
        DrawCase{"print from a negative column drops the leading text", 2, 3,
                 [](CellGrid& g) { g.print(0, -2, "abcde", {}); }, "cde\n...\n"},
        DrawCase{"print from a negative row appears once wrapping reaches the grid", 2, 2,
                 [](CellGrid& g) { g.print(-1, 0, "abcdef", {}); }, "cd\nef\n"},
        DrawCase{"extreme coordinates are clipped, not wrapped", 3, 3,
                 [](CellGrid& g) {
                     // The fill spans the whole grid. The box's edges then lie outside it and its
                     // fill of 0 leaves the interior as it was, so the x cells survive, and the
                     // text starts below the last row.
                     g.fill(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, U'x', {});
                     g.box(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, BoxStyle::Double, {}, 0);
                     g.print(INT32_MAX, INT32_MAX, "zzzz", {});
                 },
                 "xxx\nxxx\nxxx\n"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(CellGrid, WriteStoresTheStyleAndEveryAttributeBit) {
    CellGrid grid = sized(1, 2);
    CellStyle style;
    style.fg = 0x80FF0000;
    style.bg = 0xFF00FF00;
    style.bold = style.underline = style.blink = true;
    grid.set(0, 0, 0x1F600, style);
    EXPECT_EQ(grid.get(0, 0), (Cell{0x1F600, 0x80FF0000, 0xFF00FF00, kBold | kUnderline | kBlink}));
    // Every write rewrites all six bits.
    grid.set(0, 0, U'a', CellStyle{.dim = true});
    EXPECT_EQ(grid.get(0, 0).attributes, kDim);
    // Unlike print, which skips zeros, set stores code point 0 as it is.
    grid.set(0, 1, 0, {});
    EXPECT_EQ(grid.get(0, 1).codePoint, 0u);
    grid.clear(0xFF112233);
    EXPECT_EQ(grid.get(0, 0), (Cell{U' ', kOpaqueWhite, 0xFF112233, 0}));
}

} // namespace
} // namespace ovrin::screensaver
