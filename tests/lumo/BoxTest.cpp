/*
 * Checks how a box measures and places its children, and how the widget tree handles hit testing,
 * focus order and destruction. The layout tests build a small tree, set sizes, margins or flex on
 * the children, call measure or layout with a fake renderer, and compare the resulting bounds with
 * numbers worked out by hand. Probe children also record the calls that reach them, so a test can
 * see the width offered on the way down as well as the size that comes back. Trees own their
 * children, and the raw pointers held by the tests are valid only while the root lives.
 */
#include "lumo/Box.h"

#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// A leaf with a preferred size that records what it was offered and how often it was measured.
class Probe : public Widget {
public:
    Probe(float w, float h) : prefW(w), prefH(h) {}
    Size measure(Renderer&, float availW, float) override {
        // Counted on each call, so a test can prove that a child was never asked for its size.
        ++measured;
        lastAvailW = availW;
        return Size{prefW, prefH};
    }
    void layout(Renderer& r, const Rect& rect) override {
        ++laidOut;
        // The base layout still has to run, because the tests read the probe's bounds afterwards.
        Widget::layout(r, rect);
    }
    float prefW, prefH;
    // Starts at a value no test expects, so a probe that was never measured can't pass for one
    // offered 0.
    float lastAvailW = -99;
    int measured = 0, laidOut = 0;
};

Probe* addProbe(Widget& parent, float w, float h) {
    // The cast relies on addChild returning the widget it was just given, which is a Probe here.
    return static_cast<Probe*>(parent.addChild(std::make_unique<Probe>(w, h)));
}

class BoxLayoutTest : public ::testing::Test {
protected:
    test::FakeRenderer r;
};

TEST_F(BoxLayoutTest, ColumnSharesLeftoverSpaceByFlex) {
    Box box;
    box.setPadding(10);
    box.gap = 5;
    Widget* kids[3];
    const float heights[] = {20, 30, 40}, flexes[] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        kids[i] = addWidget(box);
        kids[i]->height = heights[i];
        kids[i]->flex = flexes[i];
    }
    // Inside the padding 280 is left; two gaps and the base heights 20 + 30 + 40 leave 280 - 10 -
    // 90 = 180. Flex 1 and 2 split that into 60 and 120 on top of the base heights, giving 90 and
    // 160, while flex 0 stays at 20.
    box.layout(r, Rect{50, 100, 200, 300});
    EXPECT_EQ(kids[0]->bounds, (Rect{60, 110, 180, 20}));
    EXPECT_EQ(kids[1]->bounds, (Rect{60, 135, 180, 90}));
    EXPECT_EQ(kids[2]->bounds, (Rect{60, 230, 180, 160}));
}

TEST_F(BoxLayoutTest, ChildrenThatDoNotFitKeepTheirSizeAndOverflow) {
    Box box;
    box.setPadding(10);
    box.gap = 5;
    Widget* a = addWidget(box);
    a->height = 100;
    Widget* b = addWidget(box);
    b->height = 100;
    b->flex = 1;
    // The children need 100 + 5 + 100 = 205 but only 130 is available. Flex hands out spare space
    // and doesn't shrink a child when space is short, so b starts at 10 + 100 + 5 = 115 and ends
    // at 215, past the box's 150.
    box.layout(r, Rect{0, 0, 100, 150});
    EXPECT_FLOAT_EQ(a->bounds.h, 100);
    EXPECT_FLOAT_EQ(b->bounds.h, 100);
    EXPECT_FLOAT_EQ(b->bounds.y, 115);
    EXPECT_GT(b->bounds.bottom(), box.bounds.bottom());
}

struct CrossCase {
    const char* name;
    int align;
    // Negative means no fixed width, so the measured 40 or the stretched width applies.
    float fixedWidth;
    float expectX, expectW;
};

class BoxCrossAlignTest : public ::testing::TestWithParam<CrossCase> {};

TEST_P(BoxCrossAlignTest, PlacesChildOnCrossAxis) {
    const auto& c = GetParam();
    test::FakeRenderer r;
    Box box;
    box.crossAlign = c.align;
    box.paddingLeft = 10;
    Probe* p = addProbe(box, 40, 20);
    p->width = c.fixedWidth;
    p->marginLeft = 5;
    p->marginRight = 5;
    box.layout(r, Rect{0, 0, 110, 100}); // available cross space: 110 - 10 - 10 = 90
    EXPECT_FLOAT_EQ(p->bounds.x, c.expectX) << c.name;
    EXPECT_FLOAT_EQ(p->bounds.w, c.expectW) << c.name;
}

// The left edge is padding 10 plus margin 5 = 15. Centre adds (90 - 40) / 2 = 25 to reach 40, and
// end adds 90 - 40 = 50 to reach 65.
INSTANTIATE_TEST_SUITE_P(Box, BoxCrossAlignTest, ::testing::Values(
    CrossCase{"stretch fills", Box::Stretch, -1, 15, 90},
    CrossCase{"start uses measured", Box::Start, -1, 15, 40},
    CrossCase{"centre", Box::Center, -1, 40, 40},
    CrossCase{"end", Box::End, -1, 65, 40},
    CrossCase{"fixed size beats stretch, placed at start", Box::Stretch, 30, 15, 30},
    CrossCase{"fixed size limited to the available space", Box::Stretch, 500, 15, 90}));

TEST_F(BoxLayoutTest, InvisibleChildTakesNoSpaceNoGapAndIsNotTouched) {
    Box box;
    box.direction = Box::Row;
    box.gap = 10;
    Probe* a = addProbe(box, 30, 10);
    Probe* hidden = addProbe(box, 1000, 1000);
    hidden->visible = false;
    Probe* b = addProbe(box, 20, 10);
    // 30 + 10 + 20 = 60: one gap, although there are three children.
    EXPECT_EQ(box.measure(r, 500, 500), (Size{60, 10}));
    box.layout(r, Rect{0, 0, 500, 50});
    EXPECT_FLOAT_EQ(b->bounds.x, 40);
    EXPECT_EQ(hidden->measured, 0);
    EXPECT_EQ(hidden->laidOut, 0);
    EXPECT_EQ(a->laidOut, 1);
}

TEST_F(BoxLayoutTest, RowMeasureAddsGapsOnlyBetweenChildren) {
    Box box;
    box.direction = Box::Row;
    box.gap = 7;
    box.setPadding(1);
    Probe* a = addProbe(box, 30, 10);
    a->marginTop = 4;
    // Width is 1 + 30 + 1 = 32 with no gap for a single child; height is the top margin 4 + 10 + 2
    // of padding = 16.
    EXPECT_EQ(box.measure(r, 0, 0), (Size{32, 16}));
    addProbe(box, 20, 12);
    // The second child's 12 is less than the first one's 4 + 10, so the height stays 16.
    EXPECT_EQ(box.measure(r, 0, 0), (Size{2 + 30 + 7 + 20, 16}));
}

TEST_F(BoxLayoutTest, ColumnWithFixedWidthOffersItsInnerWidthToChildren) {
    Box box;
    box.width = 100;
    box.setPadding(10);
    Probe* p = addProbe(box, 5, 5);
    p->marginLeft = 3;
    box.measure(r, 500, 500);
    // 100 fixed - 20 padding - 3 margin = 77, although 500 was offered.
    EXPECT_FLOAT_EQ(p->lastAvailW, 77);
    // An offer below the fixed width wins: 60 - 20 - 3 = 37.
    box.measure(r, 60, 500);
    EXPECT_FLOAT_EQ(p->lastAvailW, 37);
    // Zero means no width was offered, not a limit of zero, so the fixed width decides again.
    box.measure(r, 0, 500);
    EXPECT_FLOAT_EQ(p->lastAvailW, 77);
}

// Measured as it will be laid out: a wrapping child offered the padding too would count too few lines.
TEST_F(BoxLayoutTest, ColumnOffersItsChildrenTheWidthInsideItsPadding) {
    Box box;
    box.setPadding(10);
    Probe* p = addProbe(box, 5, 5);
    box.measure(r, 300, 500);
    EXPECT_FLOAT_EQ(p->lastAvailW, 280);
    box.layout(r, Rect{0, 0, 300, 500});
    EXPECT_FLOAT_EQ(p->lastAvailW, 280) << "layout measures with the same width";
    // The padding must not turn "none" into a negative width such as -20.
    box.measure(r, 0, 500);
    EXPECT_FLOAT_EQ(p->lastAvailW, 0) << "no width offered stays none";
}

// Wraps like a paragraph: takes every width it is offered and grows taller as the width shrinks.
class Greedy : public Widget {
public:
    // Zero is a valid offer, so it has to be kept out of the division.
    Size measure(Renderer&, float availW, float) override { return Size{availW, availW > 0 ? 6000 / availW : 0}; }
};

// An error line with its button beside it: the text takes what the button leaves and wraps there, and the button
// stays inside the row.
TEST_F(BoxLayoutTest, RowGivesAFlexibleWrappingChildOnlyWhatItsNeighboursLeave) {
    Box row;
    row.direction = Box::Row;
    row.gap = 10;
    row.crossAlign = Box::Center;
    Widget* text = row.addChild(std::make_unique<Greedy>());
    text->flex = 1;
    Probe* button = addProbe(row, 50, 20);
    // The text gets 300 - 50 - 10 = 240 and so needs 6000 / 240 = 25 in height. Measured at the
    // full 300 it would report 20 and be too short for its final width.
    row.layout(r, Rect{0, 0, 300, 200});
    EXPECT_EQ(button->bounds, (Rect{250, 90, 50, 20}));
    EXPECT_FLOAT_EQ(text->bounds.w, 240);
    EXPECT_FLOAT_EQ(text->bounds.h, 25) << "measured at the width it was given";
}

TEST_F(BoxLayoutTest, FixedSizeReplacesMeasuredSize) {
    Widget w;
    addProbe(w, 300, 40);
    // Zero counts as a fixed size, so it replaces the measured 300; only the other axis still
    // comes from the child.
    w.width = 0;
    EXPECT_EQ(w.measure(r, 1000, 1000), (Size{0, 40}));
    Box box;
    addProbe(box, 300, 40);
    box.height = 12;
    EXPECT_EQ(box.measure(r, 1000, 1000), (Size{300, 12}));
}

TEST(WidgetTreeTest, HitTestIncludesEdgesPrefersLaterSiblingsAndPassesThroughNonHitTestable) {
    test::FakeRenderer r;
    Widget root;
    Widget* under = addWidget(root);
    Widget* over = addWidget(root);
    // Both children fill the root, so the order of siblings alone decides which one is hit.
    root.layout(r, Rect{0, 0, 100, 50});
    EXPECT_EQ(Widget::hitTest(&root, 100, 50), over);
    EXPECT_EQ(Widget::hitTest(&root, 101, 50), nullptr);
    over->hitTestable = false;
    EXPECT_EQ(Widget::hitTest(&root, 10, 10), under);
    under->visible = false;
    EXPECT_EQ(Widget::hitTest(&root, 10, 10), &root);
    root.hitTestable = false;
    EXPECT_EQ(Widget::hitTest(&root, 10, 10), nullptr);
}

TEST(WidgetTreeTest, FocusOrderIsDepthFirstAndSkipsInvisibleSubtrees) {
    Widget root;
    Widget* a = addWidget(root);
    a->focusable = true;
    Widget* group = addWidget(root);
    group->focusable = true;
    Widget* inner = addWidget(*group);
    inner->focusable = true;
    Widget* hiddenBox = addWidget(root);
    hiddenBox->visible = false;
    // This child is itself visible and focusable; it is left out because its parent is hidden.
    addWidget(*hiddenBox)->focusable = true;
    Widget* last = addWidget(root);
    last->focusable = true;
    std::vector<Widget*> order;
    root.collectFocusable(order);
    EXPECT_EQ(order, (std::vector<Widget*>{a, group, inner, last}));
}

TEST(WidgetTreeTest, ChildrenAreDestroyedInOrder) {
    // Must outlive the tree, since the destructors below write to it. The inner block ends the
    // root's life before the log is checked.
    std::vector<int> log;
    struct Noisy : Widget {
        Noisy(std::vector<int>& l, int i) : log(l), id(i) {}
        ~Noisy() override { log.push_back(id); }
        std::vector<int>& log;
        int id;
    };
    {
        auto root = std::make_unique<Widget>();
        root->addChild(std::make_unique<Noisy>(log, 1));
        root->addChild(std::make_unique<Noisy>(log, 2));
        EXPECT_EQ(root->children[1]->parent, root.get());
    }
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace lumo
