// Pictures wider than the driver's largest texture (llvmpipe takes 16384 a side) still show.
#include "lumo/Theme.h"
#include "lumo/controls/Image.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using lumo::Color;
using lumo::rgba;

constexpr Color kBlack = rgba(0, 0, 0);
constexpr Color kRed = rgba(255, 0, 0);
constexpr Color kBlue = rgba(0, 0, 255);

TEST(ImageGlTest, APictureWiderThanTheLargestTextureIsShrunkAndShown) {
    if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
    ovrin::test::GlTestWindow win(240, 80);
    ASSERT_TRUE(win.ok()) << win.error();
    lumo::GlRenderer& r = win.renderer();
    const int limit = r.maxTextureSize();
    ASSERT_GE(limit, 1024);

    // The renderer refuses a side over its limit rather than handing the driver a size it rejects.
    const std::vector<uint8_t> strip(static_cast<size_t>(limit + 1) * 4, 255);
    EXPECT_EQ(r.createTexture(strip.data(), limit + 1, 1), 0u);
    EXPECT_EQ(r.createTexture(strip.data(), 1, limit + 1), 0u);

    // 20000 x 3000: left half red, right half blue, shown at 200 x 30.
    const int w = 20000, h = 3000;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = &pixels[static_cast<size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x) {
            row[x * 4 + 0] = x < w / 2 ? 255 : 0;
            row[x * 4 + 2] = x < w / 2 ? 0 : 255;
            row[x * 4 + 3] = 255;
        }
    }
    uint64_t slot = 0;
    lumo::Image image;
    image.pixels = pixels.data();
    image.pixelWidth = w;
    image.pixelHeight = h;
    image.prefWidth = 200;
    image.prefHeight = 30;
    image.textureSlot = &slot;
    image.layout(r, lumo::Rect{20, 25, 200, 30});

    r.beginFrame(kBlack);
    image.paint(r, lumo::Theme{});
    r.endFrame();
    win.capture();

    ASSERT_NE(slot, 0u) << "no texture was made";
    EXPECT_EQ(win.countDifferent(22, 27, 118, 53, kRed), 0);
    EXPECT_EQ(win.countDifferent(122, 27, 218, 53, kBlue), 0);
    EXPECT_EQ(win.countDifferent(0, 0, 240, 25, kBlack), 0) << "nothing drawn above the picture";
    r.destroyTexture(static_cast<uint32_t>(slot));
}

} // namespace
