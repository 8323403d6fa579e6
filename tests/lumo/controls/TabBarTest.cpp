/*
 * Checks a tab bar's measuring, its sliding underline and the selection by mouse and keys.
 * TabFixture lays the bar out at x 10 and records what onSelect reports. Order matters: a paint
 * must come before a press can find a tab, and after a selection a paint notices the new tab,
 * update() moves the underline and the next paint shows it.
 */
#include "lumo/controls/TabBar.h"

#include "lumo/InputEvent.h"
#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// Scale 1 with the fake renderer: "Nodes" and "Tasks" are 35 + 28 = 63 wide, "Alerts" 70.
struct TabFixture {
    TabFixture() {
        bar.scale = 1.0f;
        bar.tabs = {"Nodes", "Tasks", "Alerts"};
        bar.onSelect = [this](int i) { selects.push_back(i); };
        bar.layout(r, Rect{10, 0, 400, 38});
    }
    void paint() {
        r.beginFrame(0);
        bar.paint(r, Theme{});
    }
    // The underline is taken to be the last rounded rectangle painted, so it must be drawn after
    // any others. Without one an empty call is returned.
    test::FakeRenderer::Call underline() {
        const auto rr = r.ofOp(test::FakeRenderer::Op::RoundedRect);
        return rr.empty() ? test::FakeRenderer::Call{} : rr.back();
    }
    test::FakeRenderer r;
    TabBar bar;
    std::vector<int> selects;
};

TEST(TabBarTest, FirstPaintShowsTheUnderlineAtOnce) {
    TabFixture f;
    EXPECT_EQ(f.bar.measure(f.r, 0, 0), (Size{63 + 63 + 70, 20 + 18}));
    f.paint();
    const auto u = f.underline();
    // The underline is inset by 10 px on either side of the tab, while the title starts 14 px in,
    // half of the 28 px padding.
    EXPECT_FLOAT_EQ(u.x, 10 + 10);
    EXPECT_FLOAT_EQ(u.w, 63 - 20);
    EXPECT_FLOAT_EQ(u.h, 3);
    EXPECT_FALSE(f.bar.isAnimating());
    EXPECT_FLOAT_EQ(f.r.findText("Tasks")->x, 10 + 63 + 14);
}

TEST(TabBarTest, UnderlineSlidesToAnEquallyWideTab) {
    TabFixture f;
    f.paint();
    f.bar.onMouseDown(10 + 63 + 5, 5, 2, false, false);  // any button selects
    EXPECT_EQ(f.selects, std::vector<int>{1});
    // This paint still draws the underline at the old place and starts the slide. Both tabs are 63
    // wide, so the change has to be noticed from the position alone.
    f.paint();
    EXPECT_TRUE(f.bar.isAnimating());
    EXPECT_FLOAT_EQ(f.underline().x, 10 + 10);
    f.bar.update(0.05f);
    f.paint();
    const float mid = f.underline().x;
    EXPECT_GT(mid, 20);
    EXPECT_LT(mid, 20 + 63);
    for (int i = 0; i < 120; ++i) f.bar.update(1 / 60.0f);
    f.paint();
    EXPECT_FALSE(f.bar.isAnimating());
    EXPECT_NEAR(f.underline().x, 10 + 63 + 10, 1e-3);
}

struct TabKeyCase {
    const char* name;
    size_t tabs;
    int start;
    int key;
    bool handled;
    std::vector<int> expect;
};

class TabBarKeyTest : public ::testing::TestWithParam<TabKeyCase> {};

TEST_P(TabBarKeyTest, ArrowsMoveTheSelection) {
    const auto& c = GetParam();
    TabFixture f;
    f.bar.tabs.resize(c.tabs);
    // Setting the field directly reports nothing, so selects holds only what the key caused.
    f.bar.selected = c.start;
    EXPECT_EQ(f.bar.onKey(c.key, false, false, false), c.handled) << c.name;
    EXPECT_EQ(f.selects, c.expect) << c.name;
}

// An arrow that cannot move is still consumed, but onSelect stays silent. From 7 with three tabs,
// left lands on the last tab, 2, and not on 6.
INSTANTIATE_TEST_SUITE_P(TabBar, TabBarKeyTest, ::testing::Values(
    TabKeyCase{"right", 3, 0, KeyRight, true, {1}},
    TabKeyCase{"right on the last", 3, 2, KeyRight, true, {}},
    TabKeyCase{"left on the first", 3, 0, KeyLeft, true, {}},
    TabKeyCase{"left from beyond the tabs", 3, 7, KeyLeft, true, {2}},
    TabKeyCase{"no tabs", 0, 0, KeyRight, true, {}},
    TabKeyCase{"other keys", 3, 0, KeyDown, false, {}}));

TEST(TabBarTest, PressesNeedAPaintAndMissesChangeNothing) {
    TabFixture f;
    EXPECT_TRUE(f.bar.onMouseDown(10 + 70, 5, 0, false, false));  // before any paint
    EXPECT_TRUE(f.selects.empty());
    f.paint();
    // The tabs end at 10 + 196 = 206, so 211 is on the bar but past the last tab.
    f.bar.onMouseDown(10 + 63 + 63 + 70 + 5, 5, 0, false, false);
    f.bar.onMouseDown(10, 5, 0, false, false);  // the selected tab
    EXPECT_TRUE(f.selects.empty());
    TabBar empty;
    test::FakeRenderer r;
    // A bar without tabs has no width but keeps the height of a line of text, here at scale 1.4.
    EXPECT_EQ(empty.measure(r, 0, 0), (Size{0, lineHeight(1.4f) + 18}));
    empty.layout(r, Rect{0, 0, 100, 40});
    r.beginFrame(0);
    empty.paint(r, Theme{});
    EXPECT_TRUE(r.calls.empty());
}

} // namespace
} // namespace lumo
