/*
 * Checks the row list that paints only what is in view, and the table built with sortable,
 * resizable columns. ListFixture shows ten rows of 26 px in a 260 px view and notes painted rows
 * and reported selections; TableFixture offers cells that mix numbers, text and blanks. Tests set
 * fields such as selected, sortColumn or scrollToEnd directly, and the next key, paint or
 * rowCount() picks them up. Scroll offsets are in pixels and run from 0 to the content height less
 * the view height.
 */
#include "lumo/controls/Table.h"

#include "lumo/InputEvent.h"
#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// A list of n rows that records which rows it painted.
class CountingList : public VirtualList {
public:
    explicit CountingList(int n) : n(n) {}
    int rowCount() override { return n; }
    void paintRow(Renderer&, const Theme&, int index, const Rect&, bool, bool) override { painted.push_back(index); }
    int n;
    std::vector<int> painted;
};

struct ListFixture {
    explicit ListFixture(int n, float h = 260) : list(n) {
        list.layout(r, Rect{0, 0, 300, h});
        list.onSelectionChanged = [this](int row) { reports.push_back(row); };
    }
    // The record is cleared first, so painted holds the rows of the latest frame alone.
    void paint() {
        list.painted.clear();
        r.beginFrame(0);
        list.paint(r, Theme{});
    }
    // Aims at the middle of the row at the current scroll offset. The row must be in view for the
    // press to land on it, as scrolling is not done here.
    void click(int row, bool shift = false, bool ctrl = false) {
        list.onMouseDown(50, (static_cast<float>(row) + 0.5f) * list.rowHeight - list.scroll, 0, shift, ctrl);
    }
    test::FakeRenderer r;
    CountingList list;
    std::vector<int> reports;
};

TEST(VirtualListTest, PaintsOnlyTheVisibleRowsWithAMinimumThumb) {
    ListFixture f(1000);
    f.paint();
    // Ten rows fill the view exactly; the eleventh begins on its lower edge and is painted as
    // well.
    EXPECT_EQ(f.list.painted.size(), 11u);
    EXPECT_EQ(f.list.painted.front(), 0);
    const auto rr = f.r.ofOp(test::FakeRenderer::Op::RoundedRect);
    ASSERT_EQ(rr.size(), 2u);  // background and thumb
    // In proportion the thumb would be 260 * 260 / 26000 = 2.6 px, so the minimum of 28 applies.
    EXPECT_FLOAT_EQ(rr[1].h, 28);
    f.list.onWheel(0, -1000);  // 3 rows per unit, clamped to the end
    f.paint();
    EXPECT_FLOAT_EQ(f.list.scroll, 1000 * 26 - 260);
    EXPECT_EQ(f.list.painted.back(), 999);
    EXPECT_LE(f.list.painted.size(), 12u);
}

TEST(VirtualListTest, WheelMovesThreeRowsAndIsConsumedEvenWhenNothingScrolls) {
    ListFixture f(1000);
    EXPECT_TRUE(f.list.onWheel(0, -1));
    EXPECT_FLOAT_EQ(f.list.scroll, 78);
    ListFixture small(3);
    EXPECT_TRUE(small.list.onWheel(0, -1));
    EXPECT_FLOAT_EQ(small.list.scroll, 0);
}

struct KeyCase {
    const char* name;
    int start;
    int key;
    int expect;
};

class ListKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ListKeyTest, MovesTheCurrentRow) {
    const auto& c = GetParam();
    ListFixture f(20);
    // Only the current row is set and selection stays empty, so the key has to build it. A key
    // that cannot move, such as down on row 19, still reports its row once.
    f.list.selected = c.start;
    EXPECT_TRUE(f.list.onKey(c.key, false, false, false)) << c.name;
    EXPECT_EQ(f.list.selected, c.expect) << c.name;
    EXPECT_EQ(f.list.selection, std::set<int>{c.expect}) << c.name;
    EXPECT_EQ(f.reports, std::vector<int>{c.expect}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(VirtualList, ListKeyTest, ::testing::Values(
    KeyCase{"down without a current row", -1, KeyDown, 0},
    KeyCase{"up without a current row", -1, KeyUp, 19},
    KeyCase{"down on the last row", 19, KeyDown, 19},
    KeyCase{"up on the first row", 0, KeyUp, 0},
    KeyCase{"down", 4, KeyDown, 5}));

TEST(VirtualListTest, KeysScrollTheTargetIntoView) {
    ListFixture f(100);
    f.list.selected = 9;
    f.list.onKey(KeyDown, false, false, false);  // row 10 ends at 286: scroll 26
    EXPECT_FLOAT_EQ(f.list.scroll, 26);
    f.list.onKey(KeyUp, false, false, false);
    f.list.onKey(KeyUp, false, false, false);  // row 8 is visible: no change
    EXPECT_FLOAT_EQ(f.list.scroll, 26);
    // Row 0 lies above the offset of 26, so the list scrolls up just far enough to show it.
    f.list.selected = 1;
    f.list.onKey(KeyUp, false, false, false);
    EXPECT_FLOAT_EQ(f.list.scroll, 0);
}

TEST(VirtualListTest, MultiSelectionWithShiftAndCtrl) {
    ListFixture f(20);
    f.list.multiSelect = true;
    f.click(2);
    // Shift selects from the anchor to the clicked row and leaves the anchor where it was.
    f.click(5, true);
    EXPECT_EQ(f.list.selection, (std::set<int>{2, 3, 4, 5}));
    EXPECT_EQ(f.list.selected, 5);
    EXPECT_EQ(f.list.rangeAnchor, 2);
    // Ctrl takes row 3 out of the selection, yet the row becomes both the current one and the new
    // anchor.
    f.click(3, false, true);
    EXPECT_EQ(f.list.selection, (std::set<int>{2, 4, 5}));
    EXPECT_EQ(f.list.selected, 3);
    EXPECT_EQ(f.list.rangeAnchor, 3);
    // The range from anchor 3 to 0 replaces the old selection, so rows 4 and 5 drop out.
    f.click(0, true);
    EXPECT_EQ(f.list.selection, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(f.reports, (std::vector<int>{2, 5, 3, 0}));
    EXPECT_TRUE(f.list.onKey(KeySelectAll, false, true, false));
    EXPECT_EQ(f.list.selection.size(), 20u);
    EXPECT_EQ(f.list.selected, 19);
}

TEST(VirtualListTest, WithoutMultiSelectModifiersSelectOneRow) {
    ListFixture f(20);
    f.click(2);
    f.click(5, true);
    EXPECT_EQ(f.list.selection, std::set<int>{5});
    f.click(7, false, true);
    EXPECT_EQ(f.list.selection, std::set<int>{7});
    EXPECT_FALSE(f.list.onKey(KeySelectAll, false, true, false));
    ListFixture small(3);
    // Three rows end at 78 px, so a press at 200 hits no row and the list stays without a current
    // one.
    small.list.onMouseDown(50, 200, 0, false, false);
    EXPECT_EQ(small.list.selected, -1);
}

TEST(VirtualListTest, ScrollToEndAndClampAtPaint) {
    ListFixture f(100);
    // The request is kept until a paint, which scrolls to the end and clears the flag.
    f.list.scrollToEnd = true;
    f.paint();
    EXPECT_FLOAT_EQ(f.list.scroll, 2600 - 260);
    EXPECT_FALSE(f.list.scrollToEnd);
    // With 12 rows the old offset of 2340 is past the end; painting pulls it back to 312 - 260 =
    // 52.
    f.list.n = 12;
    f.paint();
    EXPECT_FLOAT_EQ(f.list.scroll, 12 * 26 - 260);
}

TEST(VirtualListTest, ScrollbarDragMapsThePointer) {
    ListFixture f(100);  // thumb max(260^2 / 2600, 28) = 28
    EXPECT_TRUE(f.list.onMouseDown(295, 14, 0, false, false));
    EXPECT_FLOAT_EQ(f.list.scroll, 0);
    // The thumb's centre runs from 14 to 246, and that stretch maps onto offsets 0 to 2340.
    f.list.onMouseDrag(295, 260 - 14);
    EXPECT_FLOAT_EQ(f.list.scroll, 2600 - 260);
    f.list.onMouseUp(295, 0, 0);
    f.list.onMouseDrag(295, 14);
    EXPECT_FLOAT_EQ(f.list.scroll, 2600 - 260);
}

struct TableFixture {
    TableFixture() {
        table.columns = {{"Name", 1}, {"Size", 1}, {"Kind", 2}};
        table.rows = {{"a", "10"}, {"b", "9"}, {"c", "abc"}, {"d", ""}, {"e", "9"}};
        table.layout(r, Rect{0, 0, 412, 300});  // columns 100, 100, 200
    }
    // rowCount() is called for its side effect: it brings order up to date with rows and the sort
    // settings. A negative index or a row too short for the column gives an empty string.
    std::vector<std::string> column(int c) {
        table.rowCount();
        std::vector<std::string> out;
        for (int i : table.order) out.push_back(i < 0 ? "" : table.rows[i].size() > size_t(c) ? table.rows[i][c] : "");
        return out;
    }
    test::FakeRenderer r;
    Table table;
};

TEST(TableTest, HeaderClicksSortNumbersNumericallyAndKeepTiesInRowOrder) {
    TableFixture f;
    f.table.onMouseDown(150, 10, 0, false, false);
    EXPECT_EQ(f.table.sortColumn, 1);
    EXPECT_EQ(f.column(1), (std::vector<std::string>{"", "9", "9", "10", "abc"}));
    EXPECT_EQ(f.column(0), (std::vector<std::string>{"d", "b", "e", "a", "c"}));
    f.table.onMouseDown(150, 10, 0, false, false);
    EXPECT_FALSE(f.table.sortAscending);
    // Descending is not ascending read backwards: the two cells of 9 stay in row order, b before
    // e, where a plain reversal would put e first.
    EXPECT_EQ(f.column(0), (std::vector<std::string>{"c", "a", "b", "e", "d"}));
    f.table.onMouseDown(405, 10, 0, false, false);  // the scrollbar lane, not a column
    EXPECT_EQ(f.table.sortColumn, 1);
}

TEST(TableTest, NewRowCountRefreshesAndResortsTheOrder) {
    TableFixture f;
    f.table.sortColumn = 0;
    f.table.sortAscending = false;
    f.table.rows.push_back({"z", "1"});
    EXPECT_EQ(f.table.rowCount(), 6);
    EXPECT_EQ(f.column(0).front(), "z");
}

TEST(TableTest, CellOrder) {
    EXPECT_TRUE(Table::cellLess("9", "10"));
    EXPECT_TRUE(Table::cellLess("", "0"));
    // "9x" is not a number, so the cells are compared as text and '1' comes before '9'.
    EXPECT_TRUE(Table::cellLess("10", "9x"));  // not both numbers: bytes
    EXPECT_TRUE(Table::cellLess("-2.5", "1e1"));
    EXPECT_FALSE(Table::cellLess("abc", "abc"));
    EXPECT_TRUE(Table::cellLess("ab", "abc"));
}

TEST(TableTest, PressNearABoundaryResizesInsteadOfSorting) {
    TableFixture f;
    f.table.resizable = true;
    // The boundary is at 100 and can be grabbed 3 px away from it, but only in the header: at y
    // 100 the cursor is the normal one.
    EXPECT_EQ(f.table.cursorAt(103, 10), 1);
    EXPECT_EQ(f.table.cursorAt(103, 100), 0);
    EXPECT_TRUE(f.table.onMouseDown(103, 10, 0, false, false));
    EXPECT_EQ(f.table.dragColumn, 0);
    EXPECT_EQ(f.table.sortColumn, -1);
    // A total weight of 4 over 400 px makes 100 px per unit. What column 0 gains column 1 loses,
    // so their sum, and with it column 2, stays the same.
    f.table.onMouseDrag(123, 10);  // +20 px = +0.2 weight
    EXPECT_NEAR(f.table.columns[0].weight, 1.2, 1e-5);
    EXPECT_NEAR(f.table.columns[1].weight, 0.8, 1e-5);
    EXPECT_FLOAT_EQ(f.table.columns[2].weight, 2);
    f.table.onMouseDrag(500, 10);  // the right neighbour stops at 44 px
    EXPECT_NEAR(f.table.columnWidths(400)[1], 44, 1e-3);
    f.table.onMouseDrag(-500, 10);
    EXPECT_NEAR(f.table.columnWidths(400)[0], 44, 1e-3);
    EXPECT_TRUE(f.table.onMouseUp(0, 10, 0));
    EXPECT_EQ(f.table.dragColumn, -1);
    EXPECT_EQ(f.table.cursorAt(300, 10), 0);
}

TEST(TableTest, PaintsHeaderMarkAndEndsCutCellsWithAnEllipsis) {
    TableFixture f;
    f.table.sortColumn = 1;
    f.table.rows[0][0] = "a very long name that cannot fit";
    f.r.beginFrame(0);
    f.table.paint(f.r, Theme{});
    ASSERT_NE(f.r.findText("Size  ^"), nullptr);
    EXPECT_EQ(f.r.findText("a very long name that cannot fit"), nullptr) << "a value cut bare reads as another value";
    // The column is 100 px wide and its text runs from 10 px to 4 px before the edge: what is drawn fits in 86.
    const auto texts = f.r.texts();
    const test::FakeRenderer::Call* cell = nullptr;
    // The cell is searched by its beginning, since the cut text is not known in advance. The
    // pointer refers into texts, which has to outlive it.
    for (const auto& call : texts)
        if (call.text.rfind("a very", 0) == 0) cell = &call;
    ASSERT_NE(cell, nullptr);
    const std::string ellipsis = "\u2026";
    // Guards the subtraction below against wrapping round and demands that some letters remain
    // before the ellipsis.
    ASSERT_GT(cell->text.size(), ellipsis.size());
    EXPECT_EQ(cell->text.substr(cell->text.size() - ellipsis.size()), ellipsis) << cell->text;
    EXPECT_LE(f.r.measureText(f.table.scale, cell->text.c_str()).w, 86) << cell->text;
    EXPECT_TRUE(cell->clipped);
    EXPECT_FLOAT_EQ(cell->clip.w, 96);
    EXPECT_FLOAT_EQ(cell->x, 10);
}

} // namespace
} // namespace lumo
