/*
 * Checks how a slider turns presses, drags and keys into a value, when it reports a change and
 * what it paints. SliderFixture lays the slider out before a test touches it, since presses are
 * mapped through the bounds, and collects what onChange reports. Two parameterised suites run
 * tables of pointer and key cases; the single tests cover reporting, odd bounds, painting and the
 * knob's glide.
 */
#include "lumo/controls/Slider.h"

#include "lumo/InputEvent.h"
#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumo {
namespace {

// Bounds 218 wide: the track runs from x 9 to 209, 200 pixels.
struct SliderFixture {
    SliderFixture(float min, float max, float value, float step = 0) : slider(min, max, value) {
        slider.step = step;
        slider.onChange = [this](float v) { changes.push_back(v); };
        slider.layout(r, Rect{0, 0, 218, 22});
    }
    float at(float fraction) {
        slider.onMouseDown(9 + 200 * fraction, 11, 0, false, false);
        return slider.value;
    }
    test::FakeRenderer r;
    Slider slider;
    std::vector<float> changes;
};

struct SnapCase {
    const char* name;
    float min, max, step, fraction;
    float expect;
};

class SliderSnapTest : public ::testing::TestWithParam<SnapCase> {};

TEST_P(SliderSnapTest, PointerValueSnapsAndClamps) {
    const auto& c = GetParam();
    // The start value lies outside the ranges in the table, so an expected result can only come
    // from the press.
    SliderFixture f(c.min, c.max, -12345, c.step);
    EXPECT_FLOAT_EQ(f.at(c.fraction), c.expect) << c.name;
}

// Steps from min: 0.3 of the way from 3 to 13 is 6, or 0.6 of a step above min, which rounds to
// one step and gives 8.
INSTANTIATE_TEST_SUITE_P(Slider, SliderSnapTest, ::testing::Values(
    SnapCase{"30.4 % rounds down", 0, 100, 1, 0.304f, 30},
    SnapCase{"30.6 % rounds up", 0, 100, 1, 0.306f, 31},
    SnapCase{"past the right end", 0, 100, 1, 1.7f, 100},
    SnapCase{"past the left end", 0, 100, 1, -0.5f, 0},
    SnapCase{"steps count from min", 3, 13, 5, 0.3f, 8},
    SnapCase{"half a step rounds away from zero", 0, 10, 5, 0.25f, 5},
    SnapCase{"no step", 0, 1, 0, 0.25f, 0.25f},
    SnapCase{"min equals max gives max", 5, 5, 0, 0.7f, 5},
    SnapCase{"min above max gives max", 10, 2, 0, 0.1f, 2}));

TEST(SliderTest, DraggingReportsOnlySnappedChanges) {
    SliderFixture f(0, 10, 0, 1);
    f.at(0.5f);
    // 5.2 and 4.8 both snap back to 5 and report nothing; 6.1 snaps to 6. The y of 50 is below the
    // 22 px high bounds, yet the drag goes on.
    f.slider.onMouseDrag(9 + 200 * 0.52f, 50);
    f.slider.onMouseDrag(9 + 200 * 0.48f, 50);
    f.slider.onMouseDrag(9 + 200 * 0.61f, 50);
    EXPECT_EQ(f.changes, (std::vector<float>{5, 6}));
}

struct KeyCase {
    const char* name;
    float step, value;
    int key;
    bool handled;
    float expect;
};

class SliderKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SliderKeyTest, KeysStepByTheStepOrATwentieth) {
    const auto& c = GetParam();
    // With step 0 a key moves by 100 / 20 = 5, hence 55 from 50.
    SliderFixture f(0, 100, c.value, c.step);
    EXPECT_EQ(f.slider.onKey(c.key, false, false, false), c.handled) << c.name;
    EXPECT_FLOAT_EQ(f.slider.value, c.expect) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Slider, SliderKeyTest, ::testing::Values(
    KeyCase{"right by a twentieth", 0, 50, KeyRight, true, 55},
    KeyCase{"left by the step", 10, 50, KeyLeft, true, 40},
    KeyCase{"home", 10, 50, KeyHome, true, 0},
    KeyCase{"end", 10, 50, KeyEnd, true, 100},
    KeyCase{"up is not a slider key", 10, 50, KeyUp, false, 50}));

TEST(SliderTest, LeftAtMinReportsNothingAndNarrowBoundsSetMin) {
    SliderFixture f(0, 100, 0);
    f.slider.onKey(KeyLeft, false, false, false);
    EXPECT_TRUE(f.changes.empty());
    f.slider.value = 50;
    // 18 px hold just the two 9 px margins, so the track has no length to divide by and a press
    // has to give min.
    f.slider.layout(f.r, Rect{0, 0, 18, 22});
    f.slider.onMouseDown(17, 11, 0, false, false);
    EXPECT_FLOAT_EQ(f.slider.value, 0);
}

TEST(SliderTest, OutOfRangeStartIsKeptButDrawnAtTheEnd) {
    SliderFixture f(0, 10, 25);
    EXPECT_FLOAT_EQ(f.slider.value, 25);
    EXPECT_FALSE(f.slider.isAnimating());
    f.r.beginFrame(0);
    f.slider.paint(f.r, Theme{});
    const auto rr = f.r.ofOp(test::FakeRenderer::Op::RoundedRect);
    ASSERT_EQ(rr.size(), 3u);  // track, fill, knob
    EXPECT_FLOAT_EQ(rr[1].w, 200);
    // x + 9 is the centre of the knob, which stops at 9 + 200 although the value 25 lies beyond
    // the maximum of 10.
    EXPECT_FLOAT_EQ(rr[2].x + 9, 209);
}

// The part of the track beyond the knob shows on a panel of the theme's surface and background colours alike.
TEST(SliderTest, TheUnfilledTrackShowsOnThePanel) {
    // 300 of 86400 fills less than 1 px of the 200, so nearly all that can be seen is the unfilled
    // track.
    SliderFixture f(0, 86400, 300);
    Theme theme;
    theme.colors["surface"] = theme.colors["background"] = 0xFF202020;
    theme.colors["textDim"] = 0xFF909090;
    f.r.beginFrame(0);
    f.slider.paint(f.r, theme);
    const auto rr = f.r.ofOp(test::FakeRenderer::Op::RoundedRect);
    ASSERT_EQ(rr.size(), 3u);
    EXPECT_FLOAT_EQ(rr[0].w, 200) << "the whole track";
    EXPECT_NE(rr[0].color, 0xFF202020u);
    EXPECT_GT(alpha(rr[0].color), 0);
}

TEST(SliderTest, KnobGlidesAfterAChange) {
    SliderFixture f(0, 100, 0);
    f.slider.setValue(100);
    f.slider.update(1 / 60.0f);
    EXPECT_TRUE(f.slider.isAnimating());
    EXPECT_GT(f.slider.knob.value, 0);
    EXPECT_LT(f.slider.knob.value, 1);
    // 180 updates of 1/60 s give the glide three seconds to settle exactly on 1.
    for (int i = 0; i < 180; ++i) f.slider.update(1 / 60.0f);
    EXPECT_FALSE(f.slider.isAnimating());
    EXPECT_FLOAT_EQ(f.slider.knob.value, 1);
}

} // namespace
} // namespace lumo
