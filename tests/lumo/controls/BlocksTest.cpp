/*
 * Checks the geometry and drawing of four simple widgets by measuring, laying out and painting
 * them directly, without a context. A fake renderer records the draw calls, and the expectations
 * read positions, sizes and radii back from that record. For images a derived renderer also counts
 * texture uploads and can make them fail. The image tests depend on a texture slot that lives
 * outside the widget and carries the upload's outcome from one paint to the next.
 */
#include "lumo/controls/Image.h"
#include "lumo/controls/Panel.h"
#include "lumo/controls/ProgressBar.h"
#include "lumo/controls/WrapBox.h"
#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace lumo {
namespace {

using Op = test::FakeRenderer::Op;

struct ProgressCase {
    const char* name;
    float value;
    float expectFill;  // 0: no fill drawn
};

class ProgressFillTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressFillTest, FillsOnlyWhenThePillFits) {
    const auto& c = GetParam();
    test::FakeRenderer r;
    ProgressBar bar;
    bar.value = c.value;
    // Without a width or height to fit into, the bar asks for its default size of 200 x 8.
    EXPECT_EQ(bar.measure(r, 0, 0), (Size{200, 8}));
    bar.layout(r, Rect{0, 0, 200, 8});
    r.beginFrame(0);
    bar.paint(r, Theme{});
    const auto rr = r.ofOp(Op::RoundedRect);
    // The track is drawn in every case and comes first. The fill follows only if it is wider than
    // the bar is high, because its round ends need that room: 0.04 of 200 is 8, equal to the
    // height, so nothing is drawn, while 0.05 gives 10. Values outside 0 to 1 are clamped before
    // this.
    ASSERT_EQ(rr.size(), c.expectFill > 0 ? 2u : 1u) << c.name;
    EXPECT_FLOAT_EQ(rr[0].w, 200);
    if (c.expectFill > 0) {
        EXPECT_FLOAT_EQ(rr[1].w, c.expectFill) << c.name;
        EXPECT_FLOAT_EQ(rr[1].x, 0) << c.name;
        // Half the height of 8, which makes the ends full half circles.
        EXPECT_FLOAT_EQ(rr[1].radius, 4) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(ProgressBar, ProgressFillTest, ::testing::Values(
    ProgressCase{"empty", 0, 0},
    ProgressCase{"below 4 %", 0.039f, 0},
    ProgressCase{"exactly the height is still too narrow", 0.04f, 0},
    ProgressCase{"just above", 0.05f, 10},
    ProgressCase{"full", 1, 200},
    ProgressCase{"above 1", 3, 200},
    ProgressCase{"negative", -1, 0}));

// A child of a fixed size.
std::unique_ptr<Widget> chip(float w, float h = 20) {
    auto c = std::make_unique<Widget>();
    c->width = w;
    c->height = h;
    return c;
}

// The gap is 6 in both directions. Two chips take 40 + 6 + 40 = 86 of the 100 pixels and a third
// would need 132, so it starts a second line at 7 + 20 + 6 = 33. The two lines are 20 + 6 + 20 =
// 46 high.
TEST(WrapBoxTest, ThreeChipsInAHundredPixelsFormTwoLines) {
    test::FakeRenderer r;
    WrapBox box;
    for (int i = 0; i < 3; ++i) box.addChild(chip(40));
    EXPECT_EQ(box.measure(r, 100, 0), (Size{100, 46}));
    box.layout(r, Rect{5, 7, 100, 46});
    EXPECT_EQ(box.children[0]->bounds, (Rect{5, 7, 40, 20}));
    EXPECT_EQ(box.children[1]->bounds, (Rect{51, 7, 40, 20}));
    EXPECT_EQ(box.children[2]->bounds, (Rect{5, 33, 40, 20}));
}

// A width of 0 means no limit, so nothing wraps. The line is as high as its tallest chip, 20, plus
// the top padding.
TEST(WrapBoxTest, WithoutWidthEverythingGoesOnOneLine) {
    test::FakeRenderer r;
    WrapBox box;
    box.paddingLeft = 3;
    box.paddingRight = 4;
    box.paddingTop = 1;
    for (int i = 0; i < 3; ++i) box.addChild(chip(40, 10 + 5 * i));
    // A hidden child takes no width, no height and no gap; counted, it would add 506 to the width.
    box.addChild(chip(500))->visible = false;
    EXPECT_EQ(box.measure(r, 0, 0), (Size{3 + 40 * 3 + 12 + 4, 1 + 20}));
}

// A child wider than the box gets its own line and keeps its full 150 pixels. The chip after it
// wraps again, to y = 2 * (20 + 6) = 52.
TEST(WrapBoxTest, WideChildStandsAloneAndOverflows) {
    test::FakeRenderer r;
    WrapBox box;
    box.addChild(chip(30));
    box.addChild(chip(150));
    box.addChild(chip(30));
    box.layout(r, Rect{0, 0, 100, 100});
    EXPECT_EQ(box.children[1]->bounds, (Rect{0, 26, 150, 20}));
    EXPECT_EQ(box.children[2]->bounds, (Rect{0, 52, 30, 20}));
}

TEST(PanelTest, RadiusFollowsTheThemeUnlessSet) {
    test::FakeRenderer r;
    Panel panel;
    panel.layout(r, Rect{0, 0, 100, 50});
    Theme theme;
    r.beginFrame(0);
    panel.paint(r, theme);
    EXPECT_FLOAT_EQ(r.calls.back().radius, 12);
    // The panel reads the theme when it paints, so a changed metric takes effect without a new
    // layout.
    theme.metrics["radius"] = 5;
    panel.paint(r, theme);
    EXPECT_FLOAT_EQ(r.calls.back().radius, 5);
    // Zero counts as a set radius and gives square corners; it does not fall back to the theme.
    panel.radius = 0;
    panel.paint(r, theme);
    EXPECT_FLOAT_EQ(r.calls.back().radius, 0);
}

// Counts uploads and can fail them.
class UploadRenderer : public test::FakeRenderer {
public:
    // Counts the attempt before its outcome is known, so failed uploads are included. The first
    // pixel is copied because the caller's buffer need not outlive the call. With result set to 0,
    // the caller sees a failure.
    uint32_t createTexture(const uint8_t* rgba, int w, int h) override {
        ++uploads;
        uploaded.push_back({w, h});
        if (rgba && w > 0 && h > 0) firstPixel.assign(rgba, rgba + 4);
        return FakeRenderer::createTexture(rgba, w, h) ? result : 0;
    }
    // Keeps just the texture id; these calls do not reach the base class's record.
    void drawImage(uint32_t texture, const Rect&, Color) override { drawn.push_back(texture); }
    int uploads = 0;
    uint32_t result = 7;
    std::vector<std::pair<int, int>> uploaded;
    std::vector<uint8_t> firstPixel;
    std::vector<uint32_t> drawn;
};

TEST(ImageTest, UploadsOnceWhenPixelsArriveAndNeverRetriesAFailure) {
    UploadRenderer r;
    // Zero means that nothing has been uploaded yet. The image writes the texture id here, and
    // later paints draw from it.
    uint64_t slot = 0;
    Image image;
    image.textureSlot = &slot;
    image.prefWidth = 64;
    image.prefHeight = 32;
    EXPECT_EQ(image.measure(r, 1000, 1000), (Size{64, 32}));
    image.paint(r, Theme{});
    EXPECT_EQ(r.uploads, 0);  // no pixels yet: retried later
    // 2 x 2 pixels of four bytes each.
    const uint8_t px[16] = {};
    image.pixels = px;
    image.pixelWidth = image.pixelHeight = 2;
    image.paint(r, Theme{});
    image.paint(r, Theme{});
    // Both paints draw, but the second one finds the id in the slot and skips the upload.
    EXPECT_EQ(r.uploads, 1);
    EXPECT_EQ(slot, 7u);
    EXPECT_EQ(r.drawn, (std::vector<uint32_t>{7, 7}));

    UploadRenderer failing;
    failing.result = 0;
    uint64_t slot2 = 0;
    Image broken;
    broken.textureSlot = &slot2;
    broken.pixels = px;
    broken.pixelWidth = broken.pixelHeight = 2;
    // This upload returns 0. The second paint must neither try again, which would repeat the cost
    // on each frame, nor draw without a texture.
    broken.paint(failing, Theme{});
    broken.paint(failing, Theme{});
    EXPECT_EQ(failing.uploads, 1);
    EXPECT_TRUE(failing.drawn.empty());
}

// The longer side is brought down to the limit and the other follows in proportion: 200 x 30 with
// a limit of 100 is halved to 100 x 15. A picture exactly at the limit, or below it, goes up
// unchanged.
TEST(ImageTest, APictureLargerThanTheLargestTextureGoesUpShrunk) {
    const struct {
        const char* name;
        int w, h, maxTexture;
        std::pair<int, int> uploaded;
    } cases[] = {
        {"wide", 200, 30, 100, {100, 15}},
        {"tall", 30, 200, 100, {15, 100}},
        {"exactly the limit", 100, 40, 100, {100, 40}},
        {"small", 8, 4, 100, {8, 4}},
    };
    for (const auto& c : cases) {
        UploadRenderer r;
        r.maxTexture = c.maxTexture;
        std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * 4, 0);
        for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 3] = 255;  // opaque red
        uint64_t slot = 0;
        Image image;
        image.textureSlot = &slot;
        image.pixels = px.data();
        image.pixelWidth = c.w;
        image.pixelHeight = c.h;
        image.paint(r, Theme{});
        ASSERT_EQ(r.uploaded.size(), 1u) << c.name;
        EXPECT_EQ(r.uploaded[0], c.uploaded) << c.name;
        // Shrinking a single-coloured picture must leave the colour, the channel order and the
        // alpha as they were.
        EXPECT_EQ(r.firstPixel, (std::vector<uint8_t>{255, 0, 0, 255})) << c.name;
        EXPECT_EQ(slot, 7u) << c.name;
        EXPECT_EQ(r.drawn, (std::vector<uint32_t>{7})) << c.name;
    }
}

} // namespace
} // namespace lumo
