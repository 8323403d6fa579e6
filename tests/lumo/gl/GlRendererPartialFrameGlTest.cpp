// Frames drawn only where they changed must leave exactly the pixels a whole frame leaves.
#include "lumo/gl/GlRenderer.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <vector>

namespace {

using lumo::Color;
using lumo::Renderer;
using lumo::rgba;
using ovrin::test::GlTestWindow;

// Shared by both fixtures, and equal to the 200 x 120 extent that the scene and the pixel limits
// are written for.
constexpr int kW = 200, kH = 120;
constexpr Color kBackground = rgba(20, 24, 30);

// A small scene: panels, text and a translucent band, like a sidebar and a status line.
void scene(Renderer& r) {
    // Both frames of a case draw this same content, apart from what the case changes. The
    // translucent band comes last, so a change beneath it can only come out right if the layers
    // under it are composed again as well; blending the band onto old pixels would lighten them
    // twice.
    r.fillRect(0, 0, 60, 120, rgba(40, 44, 52));
    r.fillRoundedRect(130, 20, 100, 24, 6, rgba(70, 90, 140), rgba(50, 60, 100));
    r.drawText(4, 4, 1.0f, rgba(230, 230, 230), "Servers");
    r.drawText(4, 30, 1.0f, rgba(200, 200, 120), "web-01");
    r.fillRect(0, 100, 200, 20, rgba(255, 255, 255, 40));
}

// One pair of frames: before is drawn first, after is then drawn over it as the partial frame
// under test.
struct Case {
    const char* name;
    std::function<void(Renderer&)> before, after;
    // The most device pixels the second frame may compose; -1 for "the frame is drawn whole".
    int64_t mostPixels;
};

// GoogleTest finds this by name lookup and prints the case name for the parameter instead of its
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The limits are the changed area plus a small margin. The 8 x 17 block with 3 pixels on each side
// gives 14 * 23 = 322, and the moved 10 x 10 square counts twice, for its old and new place, as 2
// * 16 * 16 = 512. The clip and opacity cases allow 2 pixels on each side, and the text case the
// full width by 24 rows.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"a cell-sized block goes away (a cursor blinking off)",
         [](Renderer& r) { scene(r); r.fillRect(100, 60, 8, 17, rgba(0, 255, 0)); },
         [](Renderer& r) { scene(r); }, 14 * 23},
        {"a cell-sized block comes back",
         [](Renderer& r) { scene(r); },
         [](Renderer& r) { scene(r); r.fillRect(100, 60, 8, 17, rgba(0, 255, 0)); }, 14 * 23},
        {"a rectangle moves: old and new place",
         [](Renderer& r) { scene(r); r.fillRect(70, 60, 10, 10, rgba(255, 0, 0)); },
         [](Renderer& r) { scene(r); r.fillRect(150, 80, 10, 10, rgba(255, 0, 0)); }, 2 * 16 * 16},
        {"a text changes under a translucent band",
         [](Renderer& r) { scene(r); r.drawText(70, 102, 1.0f, rgba(255, 255, 255), "connected"); },
         [](Renderer& r) { scene(r); r.drawText(70, 102, 1.0f, rgba(255, 255, 255), "reconnecting"); }, 200 * 24},
        {"the same rectangle under a narrower clip",
         [](Renderer& r) { scene(r); r.pushClip({64, 64, 40, 40}); r.fillRect(64, 64, 40, 40, rgba(0, 0, 255)); r.popClip(); },
         [](Renderer& r) { scene(r); r.pushClip({64, 64, 20, 40}); r.fillRect(64, 64, 40, 40, rgba(0, 0, 255)); r.popClip(); },
         44 * 44},
        {"a colour fades under an opacity",
         [](Renderer& r) { scene(r); r.pushOpacity(0.8f); r.fillRect(120, 50, 30, 30, rgba(255, 128, 0)); r.popOpacity(); },
         [](Renderer& r) { scene(r); r.pushOpacity(0.4f); r.fillRect(120, 50, 30, 30, rgba(255, 128, 0)); r.popOpacity(); },
         34 * 34},
        {"everything changes",
         [](Renderer& r) { scene(r); },
         [](Renderer& r) { r.fillRect(0, 0, 200, 120, rgba(90, 0, 0)); scene(r); }, -1},
    };
    return all;
}

class PartialFrameTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
        win_ = std::make_unique<GlTestWindow>(kW, kH);
        ASSERT_TRUE(win_->ok()) << win_->error();
        // The scene contains text, so a missing font fails here and not later in the comparisons.
        ASSERT_TRUE(win_->renderer().loadFont(ovrin::test::uiFontPath().c_str()));
    }
    // Draws one complete frame and returns its pixels. The renderer keeps its state between calls,
    // so the order of calls decides what the next frame is compared with.
    std::vector<uint8_t> frame(const std::function<void(Renderer&)>& draw) {
        lumo::GlRenderer& r = win_->renderer();
        r.beginFrame(kBackground);
        draw(r);
        r.endFrame();
        return r.readPixels();
    }

    std::unique_ptr<GlTestWindow> win_;
};

TEST_P(PartialFrameTest, DrawsOnlyTheChangeAndLeavesTheWholeFramesPixels) {
    const Case& c = GetParam();
    lumo::GlRenderer& r = win_->renderer();
    // The glyphs of both frames are in the atlas first, so neither frame moves them.
    frame(c.after);
    // Makes the before picture the one on the target, so that the next frame has exactly this
    // case's change to find.
    frame(c.before);
    ASSERT_TRUE(r.lastFrameStats().whole || r.lastFrameStats().composedPixels > 0);
    const auto partial = frame(c.after);
    // Taken as a copy before the next frame is drawn, because that frame has statistics of its
    // own.
    const auto stats = r.lastFrameStats();
    if (c.mostPixels < 0) {
        EXPECT_TRUE(stats.whole) << c.name;
    } else {
        EXPECT_FALSE(stats.whole) << c.name;
        // Zero would mean that the change went unnoticed; the upper limit then catches a frame
        // that redraws too much.
        EXPECT_GT(stats.composedPixels, 0) << c.name;
        EXPECT_LE(stats.composedPixels, c.mostPixels) << c.name;
    }
    // With partial frames off, the same content is drawn whole and serves as the reference for the
    // byte comparison.
    r.setPartialFrames(false);
    const auto whole = frame(c.after);
    EXPECT_TRUE(r.lastFrameStats().whole);
    EXPECT_EQ(partial, whole) << c.name;
}

// Runs the test body once for each entry of cases(), with a new window each time.
INSTANTIATE_TEST_SUITE_P(GlRenderer, PartialFrameTest, ::testing::ValuesIn(cases()));

// Loads no font, as the tests on this fixture draw only rectangles, images and canvases.
class PartialFrameGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
        win_ = std::make_unique<GlTestWindow>(kW, kH);
        ASSERT_TRUE(win_->ok()) << win_->error();
    }
    lumo::GlRenderer& r() { return win_->renderer(); }
    std::unique_ptr<GlTestWindow> win_;
};

TEST_F(PartialFrameGlTest, AnUnchangedFrameComposesNothingAndKeepsItsPicture) {
    r().beginFrame(kBackground);
    r().fillRect(10, 10, 50, 50, rgba(200, 0, 0));
    r().endFrame();
    const auto first = r().readPixels();
    // The same calls with the same values: the frame must be recognised as unchanged, yet the
    // target must still hold the first picture when read back.
    r().beginFrame(kBackground);
    r().fillRect(10, 10, 50, 50, rgba(200, 0, 0));
    r().endFrame();
    EXPECT_FALSE(r().lastFrameStats().whole);
    EXPECT_EQ(r().lastFrameStats().composedPixels, 0);
    EXPECT_EQ(r().readPixels(), first);
}

TEST_F(PartialFrameGlTest, AnImageMadeAgainUnderTheSameNameShowsItsNewPixels) {
    // The first vector holds 255 in all bytes, which is opaque white, as the first pixel check
    // expects. The second clears bytes 0 and 2 of each texel and keeps green and alpha.
    const std::vector<uint8_t> red(4 * 4 * 4, 255), green = [] {
        std::vector<uint8_t> p(4 * 4 * 4, 255);
        for (size_t i = 0; i < p.size(); i += 4) p[i] = p[i + 2] = 0;
        return p;
    }();
    uint32_t tex = r().createTexture(red.data(), 4, 4);
    // Captures tex by reference, so the second call draws whichever texture the variable names by
    // then.
    auto draw = [&] {
        r().beginFrame(kBackground);
        r().drawImage(tex, {20, 20, 16, 16}, 0xffffffff);
        r().endFrame();
        win_->capture();
    };
    draw();
    EXPECT_EQ(win_->pixel(28, 28), rgba(255, 255, 255));
    r().destroyTexture(tex);
    // If the new texture gets the freed name, this frame's draw call looks identical to the last
    // one, and comparing the calls alone would leave the white picture in place.
    tex = r().createTexture(green.data(), 4, 4);
    draw();
    EXPECT_EQ(win_->pixel(28, 28), rgba(0, 255, 0));
}

TEST_F(PartialFrameGlTest, ACanvasDrawnIntoInPartComposesOnlyThatPart) {
    // Lives outside the lambda so that the id carries over from frame to frame; the initial 0 asks
    // for a new canvas.
    uint32_t canvas = 0;
    auto frame = [&](Color cell) {
        bool kept = false;
        r().beginFrame(kBackground);
        canvas = r().prepareCanvas(canvas, 100, 60, &kept);
        r().beginCanvas(canvas, 50, 30);
        // The background is painted only when the canvas has no picture. On later frames the
        // clipped cell is the sole drawing, so the rest must have been kept.
        if (!kept) r().fillRect(50, 30, 100, 60, rgba(30, 30, 30));
        r().pushClip({60, 40, 10, 10});
        r().fillRect(60, 40, 10, 10, cell);
        r().popClip();
        r().endCanvas();
        r().drawCanvas(canvas, {50, 30, 100, 60});
        r().endFrame();
        return r().readPixels();
    };
    frame(rgba(255, 0, 0));
    const auto partial = frame(rgba(0, 0, 255));
    EXPECT_FALSE(r().lastFrameStats().whole);
    EXPECT_GT(r().lastFrameStats().composedPixels, 0);
    // The 10 x 10 cell may grow by 2 pixels on each side, far below the 100 x 60 of the whole
    // canvas.
    EXPECT_LE(r().lastFrameStats().composedPixels, 14 * 14);
    win_->capture();
    EXPECT_EQ(win_->pixel(65, 45), rgba(0, 0, 255));
    r().setPartialFrames(false);
    // Drawing the same cell again as a whole frame must give the same bytes as the partial one.
    EXPECT_EQ(frame(rgba(0, 0, 255)), partial);
}

} // namespace
