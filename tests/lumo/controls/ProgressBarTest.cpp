/*
 * Checks how a progress bar turns its value into a painted track and fill, and which size it asks
 * for. The paint cases set the bounds by hand, without a layout, and read the recorded calls by
 * index, so the order of track first and fill second matters.
 */
#include "lumo/controls/ProgressBar.h"

#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

using Op = test::FakeRenderer::Op;

struct FillCase {
    const char* name;
    float value;
    float fillWidth;  // 0: no fill drawn
};
// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class ProgressBarFillTest : public ::testing::TestWithParam<FillCase> {};

// A bar 200 x 8: a fill no wider than the bar is high is not drawn at all.
TEST_P(ProgressBarFillTest, DrawsTheTrackAndAFillOnlyWiderThanTheBarIsHigh) {
    const auto& c = GetParam();
    test::FakeRenderer r;
    Theme theme;
    ProgressBar bar;
    bar.value = c.value;
    bar.bounds = Rect{10, 20, 200, 8};
    bar.paint(r, theme);
    // The call count is asserted first because calls[0] and calls[1] are indexed below.
    ASSERT_EQ(r.calls.size(), c.fillWidth > 0 ? 2u : 1u) << c.name;
    const auto& track = r.calls[0];
    EXPECT_EQ(track.op, Op::RoundedRect);
    EXPECT_EQ(track.x, 10);
    EXPECT_EQ(track.w, 200);
    EXPECT_EQ(track.radius, 4);
    EXPECT_EQ(track.color, rgba(0x20, 0x22, 0x30));
    if (c.fillWidth > 0) {
        const auto& fill = r.calls[1];
        EXPECT_FLOAT_EQ(fill.x, 10) << c.name;
        EXPECT_FLOAT_EQ(fill.w, c.fillWidth) << c.name;
        EXPECT_EQ(fill.h, 8) << c.name;
        EXPECT_EQ(fill.radius, 4) << c.name;
        EXPECT_EQ(fill.color, rgba(0x60, 0x7E, 0xCD)) << c.name;
    }
}

// Fill width is value times 200, held to the bar: 0.04 gives 8, which is not wider than the height
// of 8, so no fill; 0.045 gives 9; 1.7 would give 340 and stops at 200.
INSTANTIATE_TEST_SUITE_P(ProgressBar, ProgressBarFillTest,
                         ::testing::Values(FillCase{"empty", 0, 0}, FillCase{"as wide as high", 0.04f, 0},
                                           FillCase{"just wider", 0.045f, 9}, FillCase{"half", 0.5f, 100},
                                           FillCase{"over full", 1.7f, 200}, FillCase{"negative", -0.5f, 0}));

TEST(ProgressBarTest, TakesTheAvailableWidthAndItsBarHeight) {
    test::FakeRenderer r;
    ProgressBar bar;
    EXPECT_EQ(bar.value, 0);
    EXPECT_EQ(bar.measure(r, 350, 100).w, 350);
    EXPECT_EQ(bar.measure(r, 350, 100).h, 8);
    bar.barHeight = 12;
    // With no width on offer the bar falls back to 200 instead of collapsing to nothing.
    EXPECT_EQ(bar.measure(r, 0, 100).w, 200);
    EXPECT_EQ(bar.measure(r, 0, 100).h, 12);
}

} // namespace
} // namespace lumo
