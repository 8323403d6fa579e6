// The sidebar's caption strip: clamped selection by key and press, captions that shorten to the sidebar's width,
// scrolling that keeps the selected caption in view once they cannot, and the underline that follows it. Captions
// measure 7 px per byte at scale 1 plus 28 px of padding.
#include "shell/SidebarTabBar.h"

#include "lumo/InputEvent.h"
#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovrin {
namespace {

class SidebarTabBarTest : public ::testing::Test {
public:
    SidebarTabBarTest() {
        // 28 + 7 * 11 = 105 px each.
        bar.titles = {"Connections", "Tunnels....", "Keys.......", "Transfers.."};
        bar.textScale = 1;
        bar.onSelect = [this](int i) { selections.push_back(i); };
    }
    void paint(float width) {
        bar.layout(r, {0, 0, width, 38});
        bar.paint(r, theme);
    }
    void settle() {
        for (int i = 0; i < 600 && bar.isAnimating(); ++i) bar.update(1 / 60.0f);
    }

    SidebarTabBar bar;
    std::vector<int> selections;
    lumo::test::FakeRenderer r;
    lumo::Theme theme;
};

TEST_F(SidebarTabBarTest, KeysMoveWithoutWrappingAndAreAlwaysTaken) {
    EXPECT_TRUE(bar.onKey(lumo::KeyLeft, false, false, false));
    EXPECT_TRUE(selections.empty()) << "Left on the first tab";
    EXPECT_TRUE(bar.onKey(lumo::KeyRight, true, true, false));
    bar.select(99);
    EXPECT_EQ(bar.selected, 3);
    EXPECT_TRUE(bar.onKey(lumo::KeyRight, false, false, false));
    EXPECT_EQ(selections, (std::vector<int>{1, 3})) << "Right on the last tab";
    EXPECT_FALSE(bar.onKey(lumo::KeyUp, false, false, false));
    bar.titles.clear();
    bar.select(0);
    EXPECT_EQ(bar.selected, 3) << "no titles, no selection change";
}

TEST_F(SidebarTabBarTest, PressSelectsTheCaptionUnderItOnlyAfterAPaint) {
    bar.titles = {"Connections", "Keys......."};
    EXPECT_TRUE(bar.onMouseDown(150, 10, 0, false, false));
    EXPECT_TRUE(selections.empty()) << "nothing measured yet";
    paint(400);
    EXPECT_TRUE(bar.onMouseDown(150, 10, 2, false, false));
    EXPECT_EQ(selections, (std::vector<int>{1})) << "any button";
    EXPECT_TRUE(bar.onMouseDown(300, 10, 0, false, false));
    EXPECT_EQ(selections, (std::vector<int>{1})) << "past the last caption";
}

// Wider than the sidebar, the captions close up and shorten with "…" rather than run past its edge; the strip does
// not scroll, and the pointer over a shortened caption is told the whole one.
TEST_F(SidebarTabBarTest, CaptionsWiderThanTheSidebarShortenInPlaceOfScrolling) {
    paint(250); // 4 x 105 wanted: 12 px of padding and 50.5 px of caption each
    bar.select(3);
    r.calls.clear();
    paint(250);
    EXPECT_EQ(bar.scrollX, 0);
    EXPECT_TRUE(r.cutTexts().empty());
    ASSERT_EQ(r.texts().size(), 4u);
    for (const auto& t : r.texts()) {
        EXPECT_EQ(t.text.substr(t.text.size() - 3), "\u2026") << t.text;
        EXPECT_LE(t.x + 7 * t.text.size(), 250.01f) << t.text;
    }
    EXPECT_EQ(bar.tooltipAt(62.5f * 3 + 5, 10), "Transfers..");
    EXPECT_EQ(bar.tooltipAt(5, 10), "Connections");
    EXPECT_EQ(bar.tooltipAt(260, 10), "") << "past the last caption";
    bar.titles = {"Keys"};
    paint(250);
    EXPECT_EQ(bar.tooltipAt(5, 10), "") << "a whole caption needs none";
}

// Only a strip too narrow for two letters of each caption scrolls: 4 x 47 px (two letters, the ellipsis, 12 px of
// padding) in 150.
TEST_F(SidebarTabBarTest, SelectingTheLastCaptionScrollsItIntoViewAndTheUnderlineSlidesThere) {
    paint(150);
    EXPECT_EQ(bar.scrollX, 0);
    EXPECT_FLOAT_EQ(bar.indicatorX.value, 0) << "the first paint places the underline without sliding";
    EXPECT_FLOAT_EQ(bar.indicatorWidth.value, 47);
    EXPECT_FALSE(bar.isAnimating());
    bar.select(3);
    paint(150);
    EXPECT_FLOAT_EQ(bar.scrollX, 188 - 150);
    EXPECT_FLOAT_EQ(bar.indicatorX.target, 141 - 38);
    EXPECT_TRUE(bar.isAnimating());
    settle();
    EXPECT_NEAR(bar.indicatorX.value, 103, 0.01);
    r.calls.clear();
    paint(150);
    const auto underline = r.ofOp(lumo::test::FakeRenderer::Op::RoundedRect);
    ASSERT_EQ(underline.size(), 1u);
    EXPECT_NEAR(underline[0].x, 103 + 10, 0.01);
    EXPECT_NEAR(underline[0].w, 27, 0.01);
    // Back to the first: scrolled so its left edge shows.
    bar.select(0);
    paint(150);
    EXPECT_EQ(bar.scrollX, 0);
}

TEST_F(SidebarTabBarTest, WheelScrollsWithinTheCaptionsOnly) {
    EXPECT_FALSE(bar.onWheel(0, -1)) << "before the first paint";
    paint(150);
    EXPECT_TRUE(bar.onWheel(0, -1));
    EXPECT_FLOAT_EQ(bar.scrollX, 38) << "no further than the last caption";
    EXPECT_FALSE(bar.onWheel(0, -1)) << "already at the end";
    EXPECT_TRUE(bar.onWheel(10, -1)) << "the sideways delta wins";
    EXPECT_FLOAT_EQ(bar.scrollX, 0);
    paint(400);
    EXPECT_FALSE(bar.onWheel(0, -1)) << "nothing to scroll when everything fits";
}

TEST_F(SidebarTabBarTest, MeasuresItsCaptionsWithinTheOfferedWidth) {
    bar.textScale = 1.05f;
    const lumo::Size s = bar.measure(r, 300, 600);
    EXPECT_FLOAT_EQ(s.w, 300);
    EXPECT_NEAR(s.h, 38.65, 0.001);
    EXPECT_NEAR(bar.measure(r, 0, 600).w, 4 * (28 + 7 * 11 * 1.05f), 0.01);
}

} // namespace
} // namespace ovrin
