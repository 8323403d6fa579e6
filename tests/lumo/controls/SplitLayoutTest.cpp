/*
 * Checks how a split layout shares its length among panes, and how dragging a divider changes and
 * reports those shares. The static divide() is tested alone with a table of cases; the other tests
 * go through layout(), which places panes and dividers from the current shares. Changes to shares,
 * visibility or orientation are followed by a new layout() before bounds are read. Reports arrive
 * on release and are normalised, so they can be handed to setShares() of another layout of a
 * different size.
 */
#include "lumo/controls/SplitLayout.h"

#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace ovrin {
namespace {

struct DivideCase {
    const char* name;
    float total;
    std::vector<float> shares, minimums;
    std::vector<float> expect;
};

class SplitDivideTest : public ::testing::TestWithParam<DivideCase> {};

// The last argument is the 6 px gap between neighbours, so two panes in 606 have 600 to divide.
// The sizes exclude the gaps.
TEST_P(SplitDivideTest, DividesByShareKeepingMinimums) {
    const auto& c = GetParam();
    const auto got = SplitLayout::divide(c.total, c.shares, c.minimums, 6);
    ASSERT_EQ(got.size(), c.expect.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expect[i], 1e-3) << c.name << " pane " << i;
}

// Where a share gives less than the minimum, the pane gets its minimum and the others divide the
// rest: 500 px at 1 to 9 would give 50, so pane 0 takes 200 and pane 1 gets 300. With all shares
// zero the space above the minimums is split evenly: 300 - 100 leaves 100 for each, so 200 and
// 100.
INSTANTIATE_TEST_SUITE_P(SplitLayout, SplitDivideTest, ::testing::Values(
    DivideCase{"equal shares", 606, {1, 1}, {0, 0}, {300, 300}},
    DivideCase{"one to three", 406, {1, 3}, {0, 0}, {100, 300}},
    DivideCase{"minimum 200 in 506", 506, {1, 9}, {200, 0}, {200, 300}},
    DivideCase{"minimums above the space are scaled", 406, {1, 1}, {300, 300}, {200, 200}},
    DivideCase{"zero shares share what is left", 306, {0, 0}, {100, 0}, {200, 100}},
    DivideCase{"minimum fixes cascade", 1012, {1, 1, 8}, {150, 300, 0}, {150, 300, 550}},
    DivideCase{"negative values count as zero", 206, {-1, 1}, {-5, 0}, {0, 200}},
    DivideCase{"no space at all", 3, {1, 1}, {0, 0}, {0, 0}}));

// Three panes of equal share in 612 px: two gaps of 6 leave 600, so each gets 200. Only the middle
// one has a minimum, 100. The pointers in panes do not own the widgets, which were handed to
// split.
struct SplitFixture {
    SplitFixture() {
        for (int i = 0; i < 3; ++i)
            panes.push_back(split.addPane(std::make_unique<lumo::Widget>(), 1, i == 1 ? 100 : 0));
        split.onRatiosChanged = [this](const std::vector<float>& s) { reports.push_back(s); };
        layout();
    }
    void layout() { split.layout(r, lumo::Rect{0, 0, 612, 100}); }
    lumo::test::FakeRenderer r;
    SplitLayout split;
    std::vector<lumo::Widget*> panes;
    std::vector<std::vector<float>> reports;
};

TEST(SplitLayoutTest, LaysPanesAndDividersSideBySide) {
    SplitFixture f;
    EXPECT_EQ(f.panes[0]->bounds, (lumo::Rect{0, 0, 200, 100}));
    EXPECT_EQ(f.panes[1]->bounds, (lumo::Rect{206, 0, 200, 100}));
    ASSERT_EQ(f.split.dividers.size(), 2u);
    EXPECT_EQ(f.split.dividers[0], (lumo::Rect{200, 0, 6, 100}));
    EXPECT_EQ(f.split.cursor(), 1);
    f.split.orientation = 1;
    f.split.layout(f.r, lumo::Rect{0, 0, 100, 612});
    // Stacked vertically, pane 2 starts after two panes and two gaps: 2 * (200 + 6) = 412.
    EXPECT_EQ(f.panes[2]->bounds, (lumo::Rect{0, 412, 100, 200}));
    EXPECT_EQ(f.split.cursor(), 2);
}

TEST(SplitLayoutTest, DragStopsAtTheNeighbourMinimumAndReportsNormalisedSharesOnce) {
    SplitFixture f;
    EXPECT_FALSE(f.split.onMouseDown(100, 50, 0, false, false));  // on a pane
    EXPECT_FALSE(f.split.onMouseDown(202, 50, 1, false, false));  // secondary button
    ASSERT_TRUE(f.split.onMouseDown(202, 50, 0, false, false));
    // The pointer asks for 298 px more, but a divider only trades space between its two
    // neighbours. Panes 0 and 1 hold 400 together, so pane 0 stops at 300 and pane 2 stays at 200.
    f.split.onMouseDrag(500, 50);  // pane 1 keeps its 100 minimum
    f.layout();
    EXPECT_NEAR(f.panes[0]->bounds.w, 300, 1e-3);
    EXPECT_NEAR(f.panes[1]->bounds.w, 100, 1e-3);
    EXPECT_NEAR(f.panes[2]->bounds.w, 200, 1e-3);
    // Moving the divider changes the layout at once, but the callback waits for the release, so a
    // listener that stores the shares gets one call for a whole drag.
    EXPECT_TRUE(f.reports.empty());
    EXPECT_TRUE(f.split.onMouseUp(500, 50, 0));
    EXPECT_FALSE(f.split.onMouseUp(500, 50, 0));
    ASSERT_EQ(f.reports.size(), 1u);
    const auto& s = f.reports[0];
    ASSERT_EQ(s.size(), 3u);
    for (float v : s) {
        EXPECT_GT(v, 0);
        EXPECT_LT(v, 1);
    }
    EXPECT_NEAR(std::accumulate(s.begin(), s.end(), 0.0f), 1.0f, 1e-5);
    EXPECT_NEAR(s[0], 0.5f, 1e-5);
}

TEST(SplitLayoutTest, ReportedSharesRestoreTheSameSplitInAnotherSize) {
    SplitFixture f;
    f.split.onMouseDown(202, 50, 0, false, false);
    // 50 px to the left makes the panes 150, 250 and 200 of 600.
    f.split.onMouseDrag(152, 50);
    f.split.onMouseUp(152, 50, 0);
    SplitLayout restored;
    for (int i = 0; i < 3; ++i) restored.addPane(std::make_unique<lumo::Widget>(), 1, 0);
    restored.setShares(f.reports.at(0));
    restored.layout(f.r, lumo::Rect{0, 0, 1212, 100});
    EXPECT_NEAR(restored.paneSizes[0], 300, 1e-2);  // 150 of 600 before, 300 of 1200 now
    EXPECT_NEAR(restored.paneSizes[1], 500, 1e-2);
}

TEST(SplitLayoutTest, StoredSharesAreClampedSoNoPaneCollapses) {
    SplitLayout split;
    split.addPane(std::make_unique<lumo::Widget>(), 1, 0);
    split.addPane(std::make_unique<lumo::Widget>(), 1, 0);
    lumo::test::FakeRenderer r;
    // Raw pixel lengths, as an older build stored them, and garbage.
    for (const std::vector<float>& stored : {std::vector<float>{450.0f, 0.0f}, std::vector<float>{NAN, -3.0f},
                                             std::vector<float>{1e30f, 0.5f}}) {
        split.setShares(stored);
        split.layout(r, lumo::Rect{0, 0, 606, 50});
        // 3 px is 0.5 % of the 600 px available. The same split takes the three sets in turn, so
        // values from one must not spoil the next.
        for (float size : split.paneSizes) EXPECT_GE(size, 3.0f);
        for (float s : split.shares) {
            // Comparisons with NaN are false, so a NaN that got through would fail here too.
            EXPECT_GT(s, 0.0f);
            EXPECT_LT(s, 1.0f);
        }
    }
}

TEST(SplitLayoutTest, InvisiblePaneTakesNoSpaceAndItsShareSurvivesDrags) {
    SplitFixture f;
    f.panes[2]->visible = false;
    f.layout();
    EXPECT_EQ(f.split.dividers.size(), 1u);
    EXPECT_EQ(f.panes[2]->bounds, (lumo::Rect{0, 0, 0, 0}));
    EXPECT_NEAR(f.panes[0]->bounds.w, 303, 1e-3);
    // With one gap, 606 px make two panes of 303, so the divider covers 303 to 309 and a press at
    // 305 hits it.
    f.split.onMouseDown(305, 50, 0, false, false);
    f.split.onMouseDrag(405, 50);
    f.split.onMouseUp(405, 50, 0);
    f.panes[2]->visible = true;
    f.layout();
    // Before the drag pane 2 had a third of the shares; scaled with the others it keeps a third of 600.
    EXPECT_NEAR(f.panes[2]->bounds.w, 200, 1e-2);
}

// A first pane's width kept from an earlier run: the next layout gives it that many pixels (within the minimums),
// the other panes share the rest as before, and a later resize scales it like any share.
TEST(SplitLayoutTest, ALeadingSizeBecomesSharesAtTheNextLayout) {
    SplitFixture f;
    f.split.setLeadingSize(300);
    // 300 px for pane 0 leave 300 of the 600, which the two others split evenly.
    f.layout();
    EXPECT_FLOAT_EQ(f.panes[0]->bounds.w, 300);
    EXPECT_FLOAT_EQ(f.panes[1]->bounds.w, 150);
    EXPECT_FLOAT_EQ(f.panes[2]->bounds.w, 150);
    f.split.layout(f.r, lumo::Rect{0, 0, 1212, 100});
    EXPECT_NEAR(f.panes[0]->bounds.w, 600, 0.01) << "applied once, then a share like the others";

    // The other panes' minimums cap it; a hidden first pane leaves it pending for when it shows.
    f.split.setLeadingSize(5000);
    f.layout();
    EXPECT_FLOAT_EQ(f.panes[0]->bounds.w, 600 - 100);
    f.panes[0]->visible = false;
    f.split.setLeadingSize(250);
    // A layout with pane 0 hidden must not use up the pending size; the 250 is expected only once
    // the pane shows again.
    f.layout();
    f.panes[0]->visible = true;
    f.layout();
    EXPECT_NEAR(f.panes[0]->bounds.w, 250, 0.01);
}

TEST(SplitLayoutTest, PaintsDividersAsLinesWithTheDraggedOneInAccent) {
    SplitFixture f;
    // The press alone marks the divider as dragged; no movement is needed before painting.
    f.split.onMouseDown(202, 50, 0, false, false);
    f.r.beginFrame(0);
    f.split.paint(f.r, lumo::Theme{});
    const auto rects = f.r.ofOp(lumo::test::FakeRenderer::Op::Rect);
    ASSERT_EQ(rects.size(), 2u);
    // The 1 px line sits in the middle of the 6 px gap that starts at 200: 200 + (6 - 1) / 2.
    EXPECT_FLOAT_EQ(rects[0].x, 202.5f);
    EXPECT_FLOAT_EQ(rects[0].w, 1);
    EXPECT_EQ(rects[0].color, 0xffcd7e60u);
    EXPECT_EQ(rects[1].color, 0xff5c4946u);
}

} // namespace
} // namespace ovrin
