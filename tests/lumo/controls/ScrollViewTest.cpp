/*
 * Checks the scroll view's wheel, thumb, clipping, culling and reveal, and the drag and drop of a
 * reorderable list. Most tests call the widgets' handlers directly and then read their public
 * fields or the calls recorded by a fake renderer; one goes through a Context to see which widget
 * gets a press. Content is placed during layout, so a test that changes the scroll or a height
 * lays out again before it reads bounds.
 */
#include "lumo/controls/ScrollView.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/ReorderableList.h"
#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo {
namespace {

// A widget of a fixed preferred height.
std::unique_ptr<Widget> block(float h) {
    auto w = std::make_unique<Widget>();
    w->height = h;
    return w;
}

struct ScrollFixture {
    // The view is 100 px high at (10, 20), so its scroll range is contentH - 100, or nothing when
    // the content fits.
    explicit ScrollFixture(float contentH) {
        view = makeScrollView();
        view->setContent(block(contentH));
        view->layout(r, Rect{10, 20, 200, 100});
    }
    std::vector<test::FakeRenderer::Call> thumbs() {
        r.beginFrame(0);
        view->paintTree(r, Theme{});
        // The plain block used as content paints no rounded rectangle, so whatever is found here
        // is the scrollbar's thumb.
        return r.ofOp(test::FakeRenderer::Op::RoundedRect);
    }
    test::FakeRenderer r;
    std::unique_ptr<ScrollView> view;
};

struct ThumbCase {
    const char* name;
    float contentH;
    float expectThumb;  // 0: no scrollbar
};

class ScrollThumbTest : public ::testing::TestWithParam<ThumbCase> {};

TEST_P(ScrollThumbTest, ThumbLengthFollowsTheContent) {
    const auto& c = GetParam();
    ScrollFixture f(c.contentH);
    const auto rr = f.thumbs();
    if (c.expectThumb == 0) {
        EXPECT_TRUE(rr.empty()) << c.name;
        return;
    }
    ASSERT_EQ(rr.size(), 1u) << c.name;
    // The length is the view's share of the content: 100 * 100 / 300 = 33.3. For 100000 the share
    // would be 0.1 px, and the minimum of 28 applies.
    EXPECT_FLOAT_EQ(rr[0].h, c.expectThumb) << c.name;
    // This is x 199, inside the 12 px gutter that the content leaves free at the right edge.
    EXPECT_FLOAT_EQ(rr[0].x, 10 + 200 - 8 - 3) << c.name;
    EXPECT_FLOAT_EQ(rr[0].y, 20) << c.name;  // at the top while not scrolled
}

INSTANTIATE_TEST_SUITE_P(ScrollView, ScrollThumbTest, ::testing::Values(
    ThumbCase{"content fits", 100, 0},
    ThumbCase{"three times the view", 300, 100.0f / 3},
    ThumbCase{"very long content keeps 28", 100000, 28}));

TEST(ScrollViewTest, WheelScrollsFortyEightPixelsAndIsAlwaysConsumed) {
    ScrollFixture f(400);
    EXPECT_TRUE(f.view->onWheel(0, -1));
    EXPECT_FLOAT_EQ(f.view->scrollY, 48);
    // A hundred notches would be 4800 px; the scroll stops at 400 - 100 = 300.
    EXPECT_TRUE(f.view->onWheel(0, -100));
    EXPECT_FLOAT_EQ(f.view->scrollY, 300);
    // The wheel changes scrollY alone; the content's bounds follow at the next layout.
    f.view->layout(f.r, f.view->bounds);
    EXPECT_FLOAT_EQ(f.view->content->bounds.y, 20 - 300);
    EXPECT_FLOAT_EQ(f.view->content->bounds.w, 188);  // the gutter stays free

    ScrollFixture fits(50);
    // The wheel is consumed even though there is nothing to scroll.
    EXPECT_TRUE(fits.view->onWheel(0, -1));
    EXPECT_FLOAT_EQ(fits.view->scrollY, 0);
    EXPECT_FALSE(fits.view->onMouseDown(205, 50, 0, false, false));  // no scrollbar: the gutter ignores presses
}

TEST(ScrollViewTest, ShrinkingContentPullsTheScrollBack) {
    ScrollFixture f(400);
    f.view->onWheel(0, -10);
    ASSERT_FLOAT_EQ(f.view->scrollY, 300);
    // With 150 px of content the range shrinks to 50, so the layout has to bring the old scroll of
    // 300 back to it.
    f.view->content->height = 150;
    f.view->layout(f.r, f.view->bounds);
    EXPECT_FLOAT_EQ(f.view->scrollY, 50);
}

TEST(ScrollViewTest, PressInTheGutterJumpsAndDragsTheThumb) {
    ScrollFixture f(400);  // thumb 25, travel 75, max scroll 300
    // x 150 lies over the content, left of the gutter, so the view declines the press.
    EXPECT_FALSE(f.view->onMouseDown(150, 60, 0, false, false));
    // The press at y 70 is halfway down the view, so centring the thumb on it gives half of the
    // 300 px range.
    EXPECT_TRUE(f.view->onMouseDown(205, 20 + 12.5f + 37.5f, 0, false, false));
    EXPECT_TRUE(f.view->draggingThumb);
    EXPECT_FLOAT_EQ(f.view->scrollY, 150);
    // Both drags go well past the ends of the view, and the scroll stops at 300 and at 0.
    f.view->onMouseDrag(205, 500);
    EXPECT_FLOAT_EQ(f.view->scrollY, 300);
    f.view->onMouseDrag(205, -50);
    EXPECT_FLOAT_EQ(f.view->scrollY, 0);
    // The release returns false but still ends the drag, which the ignored drag after it proves.
    EXPECT_FALSE(f.view->onMouseUp(205, 0, 0));
    f.view->onMouseDrag(205, 500);
    EXPECT_FLOAT_EQ(f.view->scrollY, 0);
}

TEST(ScrollViewTest, ChildrenPaintInsideTheClipAndTheThumbOutside) {
    test::FakeRenderer r;
    auto view = makeScrollView();
    auto col = makeBox();
    addLabel(*col, "inside", 1.0f);
    col->height = 400;
    view->setContent(std::move(col));
    view->layout(r, Rect{0, 0, 200, 100});
    r.beginFrame(0);
    view->paintTree(r, Theme{});
    const auto* text = r.findText("inside");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->clipped);
    EXPECT_EQ(text->clip, (Rect{0, 0, 188, 100}));
    // The thumb is painted last and lies in the gutter, outside the 188 px clip, so it must not be
    // clipped with the children.
    EXPECT_FALSE(r.ofOp(test::FakeRenderer::Op::RoundedRect).back().clipped);
}

// Five hundred rows of 20 px in a view 100 px high, the even ones inside a container of no size of their own (its
// bounds stay empty, so only its children's bounds say where they are).
struct LongListFixture {
    LongListFixture() {
        view = makeScrollView();
        auto col = makeBox();
        for (int i = 0; i < 500; ++i) {
            Widget* holder = col.get();
            // The column owns the holder, and the holder owns its row; odd rows hang directly from
            // the column.
            if (i % 2 == 0) holder = col->addChild(std::make_unique<Widget>());
            Label* row = addLabel(*holder, "row " + std::to_string(i), 1.0f);
            row->height = 20;
        }
        // The height is set outright, giving a scroll range of 10000 - 100 = 9900.
        col->height = 500 * 20;
        view->setContent(std::move(col));
        layOut();
    }
    // Box lays out its own children only: the rows in holders are placed here, in their row's slot.
    void layOut() {
        view->layout(r, Rect{0, 0, 200, 100});
        // Bare rows have no children and are skipped, as is a holder with empty bounds, so no row
        // is given an empty slot.
        for (auto& child : view->content->children)
            if (child->children.size() == 1 && child->bounds.h > 0) {
                // The row must take over the slot before the holder's bounds are emptied on the
                // next line.
                child->children[0]->bounds = child->bounds;
                child->bounds = Rect{};
            }
    }
    std::vector<std::string> paintedRows() {
        // Calls from an earlier paint are dropped first, so the list holds the rows of this paint
        // alone, in paint order.
        r.calls.clear();
        r.beginFrame(0);
        view->paintTree(r, Theme{});
        std::vector<std::string> out;
        for (const auto& c : r.ofOp(test::FakeRenderer::Op::Text)) out.push_back(c.text);
        return out;
    }
    test::FakeRenderer r;
    std::unique_ptr<ScrollView> view;
};

TEST(ScrollViewTest, OnlyTheRowsInSightAndAMarginPaint) {
    LongListFixture f;
    // In sight: rows 0-4; the margin of 48 px below reaches into rows 5-7.
    auto painted = f.paintedRows();
    EXPECT_EQ(painted, (std::vector<std::string>{"row 0", "row 1", "row 2", "row 3", "row 4", "row 5", "row 6", "row 7"}));

    // Scrolled to row 300: rows 300-304 in sight, 297-299 and 305-307 within the margin, the held and the bare alike.
    f.view->scrollY = 300 * 20;
    // Needed after the change of scrollY: it moves the rows and empties the holders' bounds again.
    f.layOut();
    painted = f.paintedRows();
    ASSERT_FALSE(painted.empty());
    // The view covers 6000 to 6100 in content coordinates, and the margin widens that to 5952 to
    // 6148. Row 297 spans 5940 to 5960 and row 307 spans 6140 to 6160, so both are just touched.
    EXPECT_EQ(painted.front(), "row 297");
    EXPECT_EQ(painted.back(), "row 307");
    EXPECT_EQ(painted.size(), 11u);

    // Outside any scrolled area nothing is left out.
    test::FakeRenderer plain;
    plain.beginFrame(0);
    f.view->content->paintTree(plain, Theme{});
    EXPECT_EQ(plain.ofOp(test::FakeRenderer::Op::Text).size(), 500u);
}

// Five rows of 20 px with gap 6: tops at 0, 26, 52, 78, 104.
struct ListFixture {
    // The callbacks capture this, so the fixture has to stay where it was built. The label and
    // button pointers are borrowed from rows the list owns, and stay valid when the list's
    // unique_ptr is moved elsewhere.
    ListFixture() {
        list = makeReorderableList();
        list->onReorder = [this](int from, int to) { reports.emplace_back(from, to); };
        for (int i = 0; i < 5; ++i) {
            auto row = makeBox();
            row->direction = Box::Row;
            row->height = 20;
            labels.push_back(addLabel(*row, "row " + std::to_string(i), 1.0f));
            buttons.push_back(addButton(*row, "Go", [this, i] { clicked = i; }));
            list->addChild(std::move(row));
        }
        relayout();
    }
    void relayout() { list->layout(r, Rect{0, 0, 300, 200}); }
    test::FakeRenderer r;
    std::unique_ptr<ReorderableList> list;
    std::vector<Label*> labels;
    std::vector<Button*> buttons;
    std::vector<std::pair<int, int>> reports;
    int clicked = -1;
};

struct DragCase {
    const char* name;
    float pressY, releaseY;
    // Pairs of from and to as onReorder reports them; empty when the release must report nothing.
    std::vector<std::pair<int, int>> expect;
};

class ReorderDropTest : public ::testing::TestWithParam<DragCase> {};

TEST_P(ReorderDropTest, ReportsTheDropIndex) {
    const auto& c = GetParam();
    ListFixture f;
    ASSERT_TRUE(f.list->onMouseDown(10, c.pressY, 0, false, false));
    f.list->onMouseDrag(10, c.releaseY);
    EXPECT_TRUE(f.list->onMouseUp(10, c.releaseY, 0));
    EXPECT_EQ(f.reports, c.expect) << c.name;
    // The drag state is reset after a plain click as well as after a real drop.
    EXPECT_EQ(f.list->dragIndex, -1);
    EXPECT_FALSE(f.list->dragging);
}

// Rows 2 and 3 leave a gap from 72 to 78: a release at 73 is 1 px from row 2, and one at 77 is 1
// px from row 3. At 49 the distance to row 1 and row 2 is 3 px each, and row 1 is expected.
INSTANTIATE_TEST_SUITE_P(ReorderableList, ReorderDropTest, ::testing::Values(
    DragCase{"three pixels is a click", 10, 13, {}},
    DragCase{"down onto row 3", 10, 85, {{0, 3}}},
    DragCase{"past the end drops last", 10, 900, {{0, 4}}},
    DragCase{"above the first row drops at 0", 110, -40, {{4, 0}}},
    DragCase{"onto its own place", 30, 40, {}},
    DragCase{"in the gap below row 2, nearer to it", 10, 73, {{0, 2}}},
    DragCase{"in the gap above row 3, nearer to it", 10, 77, {{0, 3}}},
    DragCase{"in the gap under its own row", 110, 49, {{4, 1}}}));

TEST(ReorderableListTest, DraggedRowFollowsThePointerAndDropLineShows) {
    ListFixture f;
    f.list->onMouseDown(10, 10, 0, false, false);
    f.list->onMouseDrag(10, 90);  // 80 down, over row 3
    // The drag offset shows in the row's bounds only after a layout: 0 + 80.
    f.relayout();
    EXPECT_FLOAT_EQ(f.labels[0]->bounds.y, 80);
    EXPECT_FLOAT_EQ(f.list->rowRects[0].y, 0);  // the recorded slot stays put
    f.r.beginFrame(0);
    f.list->paint(f.r, Theme{});
    const auto rr = f.r.ofOp(test::FakeRenderer::Op::RoundedRect);
    ASSERT_FALSE(rr.empty());
    // Row 3 ends at 98, and half the gap of 6 puts the centre of the line at 101. The line is the
    // last rounded rectangle painted, so it lies over the rows.
    EXPECT_FLOAT_EQ(rr.back().y + rr.back().h / 2, 78 + 20 + 3);  // moving down: below the target
    EXPECT_EQ(rr.back().h, 3);
}

TEST(ReorderableListTest, PassivePartsStartDragsWhileButtonsKeepTheirClicks) {
    ListFixture f;
    Context ctx;
    auto root = makeBox();
    // The list now belongs to the root and f.list is null, so the test goes on with listPtr.
    auto* listPtr = root->addChild(std::move(f.list));
    ctx.setRoot(std::move(root));
    f.r.beginFrame(0);
    // A frame has to run before the bounds are read below, because it lays the tree out under the
    // new root.
    ctx.frame(f.r, 0.016f, -1, -1);
    Button* go = f.buttons[2];
    const float bx = go->bounds.x + 2, by = go->bounds.y + 5;
    ctx.handleEvent(InputEvent{.type = InputEvent::ButtonDown, .x = bx, .y = by});
    ctx.handleEvent(InputEvent{.type = InputEvent::ButtonUp, .x = bx, .y = by});
    EXPECT_EQ(f.clicked, 2);
    EXPECT_EQ(Widget::hitTest(ctx.root(), 5, 5), listPtr);  // the label passes the press to the list
}

TEST(ReorderableListTest, SecondaryButtonAndMissesAreNotTaken) {
    ListFixture f;
    EXPECT_FALSE(f.list->onMouseDown(10, 10, 1, false, false));
    // The last row ends at 124, so y 150 hits no row although it is inside the list.
    EXPECT_FALSE(f.list->onMouseDown(10, 150, 0, false, false));
    EXPECT_EQ(f.list->dragIndex, -1);
}

// A column of ten 50-pixel rows in a 100-pixel view: reveal scrolls by as little as brings the rows in.
struct RevealCase {
    const char* name;
    float scrollBefore;
    // Both indexes are inclusive; the same index twice reveals a single row.
    int first, last;
    float scrollAfter;
};

void PrintTo(const RevealCase& c, std::ostream* os) { *os << c.name; }

class ScrollRevealTest : public ::testing::TestWithParam<RevealCase> {};

TEST_P(ScrollRevealTest, BringsTheRowsIntoSight) {
    const RevealCase& c = GetParam();
    test::FakeRenderer r;
    auto view = makeScrollView();
    auto column = makeBox();
    std::vector<Widget*> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(column->addChild(block(50)));
    view->setContent(std::move(column));
    view->scrollY = c.scrollBefore;
    // Called before the first layout, when the rows have no positions yet, so the request has to
    // wait for the layout below.
    view->reveal(rows[static_cast<size_t>(c.first)], rows[static_cast<size_t>(c.last)]);
    view->layout(r, Rect{0, 0, 200, 100});
    EXPECT_FLOAT_EQ(view->scrollY, c.scrollAfter) << c.name;
    EXPECT_FLOAT_EQ(rows[static_cast<size_t>(c.first)]->bounds.y, c.first * 50 - c.scrollAfter) << c.name;
    // Once: the next layout leaves the scroll to the user.
    view->scrollY = 0;
    view->layout(r, Rect{0, 0, 200, 100});
    EXPECT_FLOAT_EQ(view->scrollY, 0) << c.name;
}

// Rows 8 and 9 end at 500, and 500 - 100 = 400 just shows them. Row 1 starts at 50, so scrolling
// up stops there. Rows 4 to 7 need 200 px in a view of 100, so the top of row 4 at 200 decides.
INSTANTIATE_TEST_SUITE_P(ScrollView, ScrollRevealTest, ::testing::Values(
    RevealCase{"below the fold", 0, 8, 9, 400},
    RevealCase{"above the view", 300, 1, 2, 50},
    RevealCase{"already in sight", 100, 2, 3, 100},
    RevealCase{"taller than the view: its top wins", 0, 4, 7, 200},
    RevealCase{"the last row alone", 0, 9, 9, 400}));

} // namespace
} // namespace lumo
