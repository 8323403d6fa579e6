/*
 * Draws small scenes through a GlRenderer into a 200 x 120 target and compares the pixels read
 * back with colours worked out by hand. A test issues its draw calls between beginFrame and
 * endFrame, then calls win_->capture(), and only after that asks for pixels, because pixel and
 * countDifferent look at the last captured copy and not at the live target. The fixture makes a
 * new window and renderer for each test, so content scale, fonts and textures do not carry over.
 * Tests that compare real glyphs load the font first; block and countBrighterThan serve them where
 * exact glyph pixels are not known in advance.
 */
#include "lumo/gl/GlRenderer.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using lumo::Color;
using lumo::rgba;
using ovrin::test::GlTestWindow;

constexpr Color kBlack = rgba(0, 0, 0);
constexpr Color kRed = rgba(255, 0, 0);

class GlRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so r() is not
        // reached while win_ is null or holds no renderer.
        if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
        win_ = std::make_unique<GlTestWindow>(200, 120);
        ASSERT_TRUE(win_->ok()) << win_->error();
    }
    lumo::GlRenderer& r() { return win_->renderer(); }

    std::unique_ptr<GlTestWindow> win_;
};

TEST_F(GlRendererTest, FilledRectangleHasItsExactColourAndNothingOutside) {
    const Color c = rgba(12, 200, 77);
    r().beginFrame(kBlack);
    r().fillRect(10, 20, 30, 15, c);
    r().endFrame();
    win_->capture();
    // The rectangle spans x 10 to 39 and y 20 to 34, since 10 + 30 = 40 and 20 + 15 = 35 are
    // exclusive. The four probes after this touch the first pixel beyond each side.
    EXPECT_EQ(win_->countDifferent(10, 20, 40, 35, c), 0);
    EXPECT_EQ(win_->pixel(9, 20), kBlack);
    EXPECT_EQ(win_->pixel(40, 34), kBlack);
    EXPECT_EQ(win_->pixel(10, 35), kBlack);
    EXPECT_EQ(win_->pixel(10, 19), kBlack);
}

TEST_F(GlRendererTest, RoundedRectIsGivenByItsCentre) {
    // Centre (100, 50), 40 x 20: covers x 80..120 and y 40..60; the corners are cut by the radius.
    r().beginFrame(kBlack);
    r().fillRoundedRect(100, 50, 40, 20, 4, kRed, kRed);
    r().endFrame();
    win_->capture();
    // The block is inset by the radius in x (80 + 4 = 84, 120 - 4 = 116) and by one row in y, so
    // neither the rounded corners nor the edge rows take part in the exact comparison.
    EXPECT_EQ(win_->countDifferent(84, 41, 116, 59, kRed), 0);
    EXPECT_EQ(win_->pixel(80, 50), kRed);
    EXPECT_EQ(win_->pixel(119, 50), kRed);
    // The outside probes leave one pixel next to the edge unchecked: 79 on the left, 120 on the
    // right, 39 above and 60 below.
    EXPECT_EQ(win_->pixel(78, 50), kBlack);
    EXPECT_EQ(win_->pixel(121, 50), kBlack);
    EXPECT_EQ(win_->pixel(100, 38), kBlack);
    EXPECT_EQ(win_->pixel(100, 61), kBlack);
    EXPECT_EQ(win_->pixel(80, 40), kBlack) << "corner should be rounded off";
}

TEST_F(GlRendererTest, RoundedRectGradientRunsTopToBottom) {
    r().beginFrame(kBlack);
    // Centred at y 60 with height 100, the shape runs from y 10 to 110, so rows 11 and 108 lie
    // just inside its ends. About 1.5% of the way down, red should be near 4 and blue near 251,
    // which the limits 25 and 230 accept with room to spare.
    r().fillRoundedRect(100, 60, 100, 100, 0, rgba(0, 0, 255), rgba(255, 0, 0));
    r().endFrame();
    win_->capture();
    const Color top = win_->pixel(100, 11), bottom = win_->pixel(100, 108);
    EXPECT_GT(lumo::blue(top), 230);
    EXPECT_LT(lumo::red(top), 25);
    EXPECT_GT(lumo::red(bottom), 230);
    EXPECT_LT(lumo::blue(bottom), 25);
}

TEST_F(GlRendererTest, ClipStackLimitsDrawingAndNestedClipsNeverGrow) {
    r().beginFrame(kBlack);
    r().pushClip({20, 20, 60, 60});
    r().pushClip({50, 0, 100, 100});  // intersected: x 50..80, y 20..80
    // The fill covers the whole target, so whatever stays black was held back by the clip alone.
    r().fillRect(0, 0, 200, 120, kRed);
    r().popClip();
    r().pushClip({150, 0, 10, 10});  // disjoint from the outer clip: nothing drawn
    r().fillRect(0, 0, 200, 120, rgba(0, 255, 0));
    // Pops must match pushes: this one drops the disjoint clip and the next drops the outer one,
    // which leaves the stack empty for the blue rectangle.
    r().popClip();
    r().popClip();
    r().fillRect(190, 110, 10, 10, rgba(0, 0, 255));  // clipping is off again
    r().endFrame();
    win_->capture();
    EXPECT_EQ(win_->countDifferent(50, 20, 80, 80, kRed), 0);
    EXPECT_EQ(win_->pixel(49, 50), kBlack);
    EXPECT_EQ(win_->pixel(80, 50), kBlack);
    EXPECT_EQ(win_->pixel(60, 19), kBlack);
    EXPECT_EQ(win_->pixel(60, 80), kBlack);
    EXPECT_EQ(win_->countDifferent(150, 0, 160, 10, kBlack), 0);
    EXPECT_EQ(win_->pixel(195, 115), rgba(0, 0, 255));
}

TEST_F(GlRendererTest, NestedOpacityMultipliesAlpha) {
    r().beginFrame(kBlack);
    r().pushOpacity(0.5f);
    r().pushOpacity(0.5f);
    // 255 * 0.25 is 63.75, so the tolerance of 1 below accepts both 63 and the rounded 64.
    r().fillRect(0, 0, 50, 50, rgba(255, 255, 255));  // alpha 255 * 0.25 -> 63
    r().popOpacity();
    r().popOpacity();
    // Both opacities are popped by now, so this square must come out at full white; a factor left
    // behind would darken it.
    r().fillRect(50, 0, 50, 50, rgba(255, 255, 255));
    r().endFrame();
    win_->capture();
    const Color faded = win_->pixel(25, 25);
    EXPECT_NEAR(lumo::red(faded), 63, 1);
    EXPECT_NEAR(lumo::green(faded), 63, 1);
    EXPECT_EQ(win_->pixel(75, 25), rgba(255, 255, 255));
}

TEST_F(GlRendererTest, TextDrawsInsideItsMeasuredBox) {
    ASSERT_TRUE(r().loadFont(ovrin::test::uiFontPath().c_str()));
    const char* text = "Hello, Ovrin";
    const lumo::Size box = r().measureText(1.0f, text);
    // The height is 13 * scale + 7, which gives 20 at scale 1.
    EXPECT_FLOAT_EQ(box.h, 20.0f);
    EXPECT_GT(box.w, 50.0f);
    r().beginFrame(kBlack);
    r().drawText(10, 10, 1.0f, rgba(255, 255, 255), text);
    r().endFrame();
    win_->capture();
    // The cast truncates the width, so the added 1 takes in a last, partly covered column.
    const int inside = win_->countDifferent(10, 10, 10 + static_cast<int>(box.w) + 1, 10 + static_cast<int>(box.h),
                                            kBlack);
    const int everywhere = win_->countDifferent(0, 0, 200, 120, kBlack);
    EXPECT_GT(inside, 40);
    // Equal counts mean that no painted pixel lies outside the box. The check for more than 40
    // pixels before it stops an empty picture from passing with 0 == 0.
    EXPECT_EQ(inside, everywhere) << "text painted outside measureText's box";
}

TEST_F(GlRendererTest, TextWithoutFontIsEstimatedAndNotDrawn) {
    const lumo::Size s = r().measureText(2.0f, "abcd");
    // Without a font each character counts as 0.6 of the 13 px base size: 4 * 0.6 * 13 * 2 = 62.4.
    // The height keeps its usual formula, 13 * 2 + 7 = 33.
    EXPECT_FLOAT_EQ(s.w, 4 * 0.6f * 13 * 2);
    EXPECT_FLOAT_EQ(s.h, 33.0f);
    r().beginFrame(kBlack);
    r().drawText(0, 0, 1.0f, kRed, "abcd");
    r().endFrame();
    win_->capture();
    EXPECT_EQ(win_->countDifferent(0, 0, 200, 120, kBlack), 0);
    EXPECT_FALSE(r().loadFont("/nonexistent/font.ttf"));
}

TEST_F(GlRendererTest, ContentScaleMapsLogicalToDevicePixels) {
    r().setContentScale(2.0f);
    int lw = 0, lh = 0;
    // The 200 x 120 device pixels shrink to 100 x 60 logical ones at scale 2.
    r().logicalSize(&lw, &lh);
    EXPECT_EQ(lw, 100);
    EXPECT_EQ(lh, 60);
    r().beginFrame(kBlack);
    r().fillRect(10, 10, 5, 5, kRed);  // device pixels 20..30
    r().endFrame();
    win_->capture();
    EXPECT_EQ(win_->countDifferent(20, 20, 30, 30, kRed), 0);
    EXPECT_EQ(win_->pixel(31, 25), kBlack);
    // A scale of 0 cannot map anything, so it reads back as 1.
    r().setContentScale(0);
    EXPECT_FLOAT_EQ(r().contentScale(), 1.0f);
}

TEST_F(GlRendererTest, ImageIsStretchedAndTinted) {
    // Four RGBA texels in rows from the top: red and green, then blue and white.
    const uint8_t px[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    // A zero width or null pixels yield 0, the value that stands for no texture, which is why the
    // real one is asserted to be non-zero.
    EXPECT_EQ(r().createTexture(px, 0, 2), 0u);
    EXPECT_EQ(r().createTexture(nullptr, 2, 2), 0u);
    const uint32_t tex = r().createTexture(px, 2, 2);
    ASSERT_NE(tex, 0u);
    r().beginFrame(kBlack);
    r().drawImage(tex, {0, 0, 100, 100}, rgba(255, 255, 255));
    r().drawImage(tex, {100, 0, 100, 100}, rgba(255, 255, 255, 0));  // fully transparent tint
    r().endFrame();
    win_->capture();
    // Each texel is stretched over 50 pixels. The probes sit close to the outer corners, away from
    // the middle where neighbouring texels could blend.
    EXPECT_EQ(win_->pixel(5, 5), kRed);
    EXPECT_EQ(win_->pixel(95, 95), rgba(255, 255, 255));
    EXPECT_EQ(win_->pixel(150, 50), kBlack);
    r().destroyTexture(tex + 1000);  // not ours: ignored
    r().destroyTexture(tex);
}

TEST_F(GlRendererTest, ResizeKeepsTheTargetUnlessTheSizeChanges) {
    r().beginFrame(kRed);
    r().endFrame();
    r().resize(200, 120);  // same size: the finished frame is still there
    win_->capture();
    EXPECT_EQ(win_->pixel(199, 119), kRed);
    // An empty size is raised to 1 x 1, so a target still exists.
    r().resize(0, 0);
    EXPECT_EQ(r().framebufferWidth(), 1);
    EXPECT_EQ(r().framebufferHeight(), 1);
    // The size differs from 1 x 1, so the old picture is not expected to survive and a new frame
    // is drawn before the next capture.
    r().resize(200, 120);
    r().beginFrame(kRed);
    r().endFrame();
    // Presenting must leave the finished frame readable, as the capture after it still expects
    // red.
    r().present(200, 120);
    win_->capture();
    EXPECT_EQ(win_->pixel(0, 0), kRed);
}

TEST_F(GlRendererTest, TextSizeFollowsContentScaleWithAMinimum) {
    ASSERT_TRUE(r().loadFont(ovrin::test::uiFontPath().c_str()));
    const char* text = "abcdefghij";
    // The raster size is 13 * text scale * content scale, so 2.0 at content scale 1 and 1.0 at
    // content scale 2 use the same glyph size.
    const float atScale2 = r().measureText(2.0f, text).w;  // rasterised at 26 px
    r().setContentScale(2.0f);
    EXPECT_FLOAT_EQ(r().measureText(1.0f, text).w * 2, atScale2);  // also 26 px, reported in logical pixels
    r().setContentScale(1.0f);
    // 0.1 and 0.3 both fall below the 6 px floor.
    EXPECT_FLOAT_EQ(r().measureText(0.1f, text).w, r().measureText(0.3f, text).w);
    // 0.6 gives 7.8 px, above the floor, while 0.3 gives 3.9 px and is raised to 6, so the widths
    // must differ here.
    EXPECT_GT(r().measureText(0.6f, text).w, r().measureText(0.3f, text).w);
    // The floor applies to the glyphs and not to the line height, which stays at 13 * 0.1 + 7 =
    // 8.3.
    EXPECT_FLOAT_EQ(r().measureText(0.1f, text).h, 13 * 0.1f + 7);
}

// The captured pixels of a w x h block at (x, y).
std::vector<Color> block(const GlTestWindow& win, int x, int y, int w, int h) {
    // Pixels are stored row by row, so two blocks of equal size can be compared directly even when
    // they come from different places.
    std::vector<Color> out;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) out.push_back(win.pixel(col, row));
    return out;
}

// All three channels must exceed the level, so with level 100 white text counts while pure red,
// green or blue does not. The right and bottom limits are exclusive.
int countBrighterThan(const GlTestWindow& win, int x0, int y0, int x1, int y1, int level) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Color p = win.pixel(x, y);
            n += lumo::red(p) > level && lumo::green(p) > level && lumo::blue(p) > level;
        }
    return n;
}

TEST_F(GlRendererTest, TextStaysRightWhileManyGlyphsAndSizesOverflowTheGlyphCache) {
    ASSERT_TRUE(r().loadFont(ovrin::test::uiFontPath().c_str()));
    const char* probe = "Ag@9#";
    r().beginFrame(kBlack);
    r().drawText(10, 10, 1.0f, rgba(255, 255, 255), probe);
    r().endFrame();
    win_->capture();
    const std::vector<Color> expected = block(*win_, 10, 10, 60, 20);
    // Guards the comparisons below: were the probe blank, equal blocks would prove nothing.
    ASSERT_GT(countBrighterThan(*win_, 10, 10, 70, 30, 100), 20);

    // Every printable character at sizes up to 390 px needs several times the largest glyph cache, so it has to
    // grow and then start over, in the middle of a frame that already drew the probe.
    std::string printable;
    // From '!' to '~' there are 94 characters.
    for (char ch = '!'; ch <= '~'; ++ch) printable += ch;
    r().beginFrame(kBlack);
    r().drawText(10, 10, 1.0f, rgba(255, 255, 255), probe);
    // Starting at y 500, far below the 120-pixel target, this text can load the cache without
    // painting over the blocks being compared.
    for (float scale : {0.8f, 3.0f, 10.0f, 20.0f, 30.0f}) r().drawText(0, 500, scale, kRed, printable.c_str());
    // The same probe 50 pixels lower needs its glyphs again after the overflow, so wrong texture
    // positions would show up against the first frame.
    r().drawText(10, 60, 1.0f, rgba(255, 255, 255), probe);
    r().endFrame();
    win_->capture();
    EXPECT_EQ(block(*win_, 10, 10, 60, 20), expected) << "text drawn before the cache started over changed";
    EXPECT_EQ(block(*win_, 10, 60, 60, 20), expected) << "text drawn after the cache started over differs";
}

TEST_F(GlRendererTest, ClipChangesSeparateWhatWasDrawnBeforeAndAfter) {
    ASSERT_TRUE(r().loadFont(ovrin::test::uiFontPath().c_str()));
    r().beginFrame(kBlack);
    r().drawText(10, 10, 1.0f, rgba(255, 255, 255), "HHHH");  // unclipped, still pending when the clip comes
    r().pushClip({100, 60, 40, 30});
    r().fillRect(0, 0, 200, 120, kRed);
    r().pushClip({100, 60, 40, 30});  // the same clip again
    r().fillRect(0, 0, 200, 120, kRed);
    r().popClip();
    r().popClip();
    // Lies outside the clip used above, so it shows only if both pops really removed it.
    r().fillRect(180, 100, 10, 10, rgba(0, 0, 255));
    r().endFrame();
    win_->capture();
    EXPECT_EQ(win_->countDifferent(100, 60, 140, 90, kRed), 0);
    // Pixels that are not red must number 24000 - 1200 = 22800. The text and the blue square are
    // not red either, so they do not upset the count.
    EXPECT_EQ(win_->countDifferent(0, 0, 200, 120, kRed), 200 * 120 - 40 * 30) << "the clipped rect leaked";
    EXPECT_GT(countBrighterThan(*win_, 10, 10, 50, 30, 100), 20) << "the text before the clip was clipped away";
    EXPECT_EQ(win_->pixel(185, 105), rgba(0, 0, 255)) << "drawing after the last pop is still clipped";
}

TEST_F(GlRendererTest, ImagesTextAndShapesKeepTheirDrawingOrder) {
    ASSERT_TRUE(r().loadFont(ovrin::test::uiFontPath().c_str()));
    const uint8_t bluePx[16] = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    const uint8_t redPx[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const uint32_t blue = r().createTexture(bluePx, 2, 2), red = r().createTexture(redPx, 2, 2);
    const Color green = rgba(0, 255, 0), yellow = rgba(255, 255, 0);
    r().beginFrame(kBlack);
    // The layers overlap on purpose: green, blue image, text, red image, yellow square. A renderer
    // that groups draws by kind or texture must still keep this order where they meet.
    r().fillRect(0, 0, 200, 120, green);
    r().drawImage(blue, {20, 20, 120, 80}, rgba(255, 255, 255));
    r().drawText(30, 40, 1.0f, rgba(255, 255, 255), "HHHHHHHHHHHH");  // runs on past x = 90
    r().drawImage(red, {90, 0, 110, 120}, rgba(255, 255, 255));
    // The frame has not ended, so the pending draw must still show the red texture even though its
    // owner has given it up.
    r().destroyTexture(red);  // while its draw is still pending
    r().fillRect(150, 50, 20, 20, yellow);
    r().endFrame();
    win_->capture();
    EXPECT_EQ(win_->pixel(10, 10), green);
    // Inside the blue image but clear of the text, which starts at x 30 and y 40.
    EXPECT_EQ(win_->pixel(25, 90), rgba(0, 0, 255));
    EXPECT_GT(countBrighterThan(*win_, 30, 40, 90, 60, 100), 30) << "text under the earlier image";
    // The red image fills x 90 to 200 over the full height, so the 400 pixels of the yellow square
    // are all that may differ.
    EXPECT_EQ(win_->countDifferent(90, 0, 200, 120, kRed), 20 * 20) << "text or shapes show through the later image";
    EXPECT_EQ(win_->countDifferent(150, 50, 170, 70, yellow), 0) << "rect under the image drawn before it";
    r().destroyTexture(blue);
}

TEST_F(GlRendererTest, MeshIndicesPastItsVerticesDrawNothingElsewhere) {
    r().beginFrame(kBlack);
    // Indices 3..5 are not this mesh's; in a shared batch they would reach the rectangle drawn next.
    r().fillMesh({{0, 0, kRed}, {40, 0, kRed}, {0, 40, kRed}}, {0, 1, 2, 0, 3, 5, 2, 4});
    r().fillRect(150, 90, 10, 10, kRed);
    r().endFrame();
    win_->capture();
    EXPECT_EQ(win_->pixel(5, 5), kRed);
    EXPECT_EQ(win_->pixel(155, 95), kRed);
    // This block and the next leave out the 40 x 40 corner of the mesh and the corner from (150,
    // 90) that holds the rectangle. Everything else must stay black.
    EXPECT_EQ(win_->countDifferent(40, 0, 200, 90, kBlack), 0) << "a triangle with a foreign index was drawn";
    EXPECT_EQ(win_->countDifferent(0, 40, 150, 120, kBlack), 0) << "a triangle with a foreign index was drawn";
}

TEST_F(GlRendererTest, RepeatedTextFollowsSizeChangesAndANewFont) {
    ASSERT_TRUE(r().loadFont(ovrin::test::uiFontPath().c_str()));
    r().beginFrame(kBlack);
    r().drawText(10, 10, 1.0f, rgba(255, 255, 255), "Ovrin");
    r().endFrame();
    win_->capture();
    const std::vector<Color> small = block(*win_, 10, 10, 60, 20);

    // The same string again after another size was set: it must come out at its own size and baseline.
    r().beginFrame(kBlack);
    // At scale 2 the line is 33 pixels high and ends at y 43, so it cannot reach the block
    // compared at y 80.
    r().drawText(10, 10, 2.0f, rgba(255, 255, 255), "Ovrin");
    r().drawText(10, 80, 1.0f, rgba(255, 255, 255), "Ovrin");
    r().endFrame();
    win_->capture();
    EXPECT_EQ(block(*win_, 10, 80, 60, 20), small);

    const std::string bold = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf";
    // The checks above have already run by now, so a machine without the bold face loses only the
    // font change.
    if (!r().loadFont(bold.c_str())) GTEST_SKIP() << "no bold face at " << bold;
    r().beginFrame(kBlack);
    r().drawText(10, 10, 1.0f, rgba(255, 255, 255), "Ovrin");
    r().endFrame();
    win_->capture();
    EXPECT_NE(block(*win_, 10, 10, 60, 20), small) << "glyphs of the previous font were drawn";
}

TEST_F(GlRendererTest, TextCutByAClipKeepsEveryPixelInsideIt) {
    ASSERT_TRUE(r().loadFont(ovrin::test::uiFontPath().c_str()));
    r().setContentScale(1.5f);  // clip edges fall between device pixels
    const char* text = "W@W@W@W@W@W@";
    // Paints the same text with or without a clip, so that any difference between two captures
    // comes from the clip.
    auto paint = [&](const lumo::Rect* clip) {
        r().beginFrame(kBlack);
        if (clip) r().pushClip(*clip);
        r().drawText(3.3f, 5.6f, 1.0f, rgba(255, 255, 255), text);
        if (clip) r().popClip();
        r().endFrame();
        win_->capture();
    };
    // The unclipped picture is the reference: inside a clip each pixel must equal it, and outside
    // each must be black.
    paint(nullptr);
    const std::vector<Color> full = block(*win_, 0, 0, 200, 120);
    // Slide the clip so that its edges cross every part of a glyph, including the last sliver of one.
    for (float left = 15.0f; left < 25.0f; left += 0.35f) {
        const lumo::Rect clip{left, 9.3f, 20.0f, 8.0f};
        paint(&clip);
        // Clip edges round to the nearest device pixel. For left 15, 1.5 * 15 = 22.5 becomes 23,
        // and the right edge at 52.5 becomes 53, so the width stays at 30.
        const int x0 = static_cast<int>(std::lround(1.5f * clip.x)), x1 = x0 + 30;  // 1.5 x 20 device pixels
        // The fixed vertical edges follow the same rule: 1.5 * 9.3 = 13.95 gives 14 and 1.5 * 17.3
        // = 25.95 gives 26.
        const int y0 = 14, y1 = 26;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 200; ++x) {
                const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                ASSERT_EQ(win_->pixel(x, y), inside ? full[static_cast<size_t>(y) * 200 + x] : kBlack)
                    << "clip left " << left << ", pixel " << x << "," << y;
            }
        }
    }
}

} // namespace

namespace {

TEST_F(GlRendererTest, ACanvasKeepsItsPictureRedrawsOnlyWithinItsClipAndGoesWhenLeftUndrawn) {
    const Color blue = rgba(0, 0, 255), green = rgba(0, 200, 0);
    const lumo::Rect area{20.5f, 10, 100, 60};
    // Starts as true so that the check below proves prepareCanvas wrote false.
    bool kept = true;
    // Passing 0 asks for a new canvas; later calls pass the returned id to get the same one back.
    const uint32_t canvas = r().prepareCanvas(0, area.w, area.h, &kept);
    ASSERT_NE(canvas, 0u);
    EXPECT_FALSE(kept) << "a new canvas has no picture yet";
    // Completes a frame that the caller has begun, so beginFrame must come before it.
    const auto show = [&] {
        r().drawCanvas(canvas, area);
        r().endFrame();
        win_->capture();
    };
    // Drawn in one frame with the frame's clip in force, which the canvas does not inherit.
    r().beginFrame(kBlack);
    r().pushClip({0, 0, 10, 10});
    // The origin given here lets the fills below keep using frame coordinates: area.x, area.y
    // lands on the canvas's top left corner.
    r().beginCanvas(canvas, area.x, area.y);
    r().fillRect(area.x, area.y, area.w, area.h, blue);
    r().endCanvas();
    r().popClip();
    show();
    // The pixels a direct fill from x = 20.5 to 120.5 covers: centres from 20.5 up to, not at, 120.5.
    EXPECT_EQ(win_->countDifferent(20, 10, 120, 70, blue), 0);
    EXPECT_EQ(win_->pixel(19, 30), kBlack);
    EXPECT_EQ(win_->pixel(120, 30), kBlack);

    // The next frame finds the picture kept and repaints one band of it only.
    r().beginFrame(kBlack);
    EXPECT_EQ(r().prepareCanvas(canvas, area.w, area.h, &kept), canvas);
    EXPECT_TRUE(kept);
    r().beginCanvas(canvas, area.x, area.y);
    // A clip pushed between beginCanvas and endCanvas limits drawing on the canvas, and is popped
    // before the canvas is closed.
    r().pushClip({area.x, 30, area.w, 10});
    r().fillRect(area.x, area.y, area.w, area.h, green);
    r().popClip();
    r().endCanvas();
    show();
    EXPECT_EQ(win_->countDifferent(21, 30, 120, 40, green), 0);  // the clip starts at the pixel 20.5 rounds to
    // The bands above and below must still be blue although the green fill covered the whole area.
    // They can only come from the picture drawn in the previous frame.
    EXPECT_EQ(win_->countDifferent(20, 10, 120, 30, blue), 0);
    EXPECT_EQ(win_->countDifferent(20, 40, 120, 70, blue), 0);

    // Frames that do not draw it release it; asking again gives a new canvas without a picture.
    for (int i = 0; i < lumo::Renderer::kCanvasIdleFrames; ++i) {
        r().beginFrame(kBlack);
        r().endFrame();
    }
    // The old id is passed on purpose: once released it must not be revived, so a different id
    // comes back and the caller has to paint again.
    const uint32_t again = r().prepareCanvas(canvas, area.w, area.h, &kept);
    EXPECT_NE(again, canvas);
    EXPECT_FALSE(kept);
}

} // namespace
