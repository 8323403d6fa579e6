#include "lumo/controls/ScaleRgba.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace lumo {
namespace {

using Pixel = std::array<uint8_t, 4>;

std::vector<uint8_t> picture(int w, int h, Pixel (*at)(int x, int y)) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pixel p = at(x, y);
            std::copy(p.begin(), p.end(), out.begin() + (static_cast<size_t>(y) * w + x) * 4);
        }
    return out;
}

Pixel pixelOf(const ScaledRgba& s, int x, int y) {
    const uint8_t* p = s.pixels.data() + (static_cast<size_t>(y) * s.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(ScaleRgba, FitKeepsTheAspectWithinTheSide) {
    const struct {
        int w, h, side, outW, outH;
    } cases[] = {
        {20000, 3000, 16384, 16384, 2458},
        {3000, 20000, 16384, 2458, 16384},
        {16384, 16384, 16384, 16384, 16384},  // exactly the limit already fits
        {100, 50, 100, 100, 50},
        {200, 100, 100, 100, 50},
        {100000, 1, 16384, 16384, 1},  // a thin strip never shrinks to nothing
        {640, 480, 0, 640, 480},       // no limit known: left alone
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        fitWithinSide(c.w, c.h, c.side, &w, &h);
        EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " in " << c.side;
        EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " in " << c.side;
    }
}

TEST(ScaleRgba, PicturesThatFitOrAreBrokenAreNotCopied) {
    const auto px = picture(4, 4, [](int, int) { return Pixel{1, 2, 3, 255}; });
    EXPECT_TRUE(shrinkRgbaToFit(px.data(), 4, 4, 4).pixels.empty());
    EXPECT_TRUE(shrinkRgbaToFit(nullptr, 4, 4, 2).pixels.empty());
    EXPECT_TRUE(shrinkRgbaToFit(px.data(), 0, 4, 2).pixels.empty());
    EXPECT_TRUE(shrinkRgbaToFit(px.data(), 4, 4, 0).pixels.empty());
}

TEST(ScaleRgba, EachPixelAveragesItsBox) {
    // 4 x 2 to 2 x 1: each output pixel is the mean of a 2 x 2 block.
    const auto px = picture(4, 2, [](int x, int y) {
        return Pixel{static_cast<uint8_t>(x * 60 + y * 20), static_cast<uint8_t>(y * 200), 7, 255};
    });
    const ScaledRgba s = shrinkRgbaToFit(px.data(), 4, 2, 2);
    ASSERT_EQ(s.width, 2);
    ASSERT_EQ(s.height, 1);
    ASSERT_EQ(s.pixels.size(), 8u);
    EXPECT_EQ(pixelOf(s, 0, 0), (Pixel{40, 100, 7, 255}));   // (0 + 60 + 20 + 80) / 4
    EXPECT_EQ(pixelOf(s, 1, 0), (Pixel{160, 100, 7, 255}));  // (120 + 180 + 140 + 200) / 4

    // 2 x 3 to 1 x 2: the middle row lies in both boxes and counts in both.
    const auto rows = picture(2, 3, [](int, int y) { return Pixel{static_cast<uint8_t>(y * 90), 0, 0, 255}; });
    const ScaledRgba t = shrinkRgbaToFit(rows.data(), 2, 3, 2);
    ASSERT_EQ(t.width, 1);
    ASSERT_EQ(t.height, 2);
    EXPECT_EQ(pixelOf(t, 0, 0), (Pixel{45, 0, 0, 255}));
    EXPECT_EQ(pixelOf(t, 0, 1), (Pixel{135, 0, 0, 255}));
}

TEST(ScaleRgba, TransparentPixelsLendNoColour) {
    // Opaque red beside fully transparent green: the result is half-transparent red, not a muddy brown.
    const auto px = picture(2, 1, [](int x, int) { return x == 0 ? Pixel{255, 0, 0, 255} : Pixel{0, 255, 0, 0}; });
    const ScaledRgba s = shrinkRgbaToFit(px.data(), 2, 1, 1);
    ASSERT_EQ(s.width, 1);
    EXPECT_EQ(pixelOf(s, 0, 0), (Pixel{255, 0, 0, 128}));

    const auto clear = picture(2, 2, [](int, int) { return Pixel{9, 9, 9, 0}; });
    EXPECT_EQ(pixelOf(shrinkRgbaToFit(clear.data(), 2, 2, 1), 0, 0), (Pixel{0, 0, 0, 0}));
}

TEST(ScaleRgba, AnUnevenRatioKeepsASharpSeamWhereItFalls) {
    // 50 source pixels to 20 (2.5 each) across the seam at 25, which falls between output pixels 9 and 10; the other
    // side goes from 10 to 4.
    const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    for (bool across : {true, false}) {
        const int w = across ? 50 : 10, h = across ? 10 : 50;
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Pixel& p = (across ? x : y) < 25 ? red : blue;
                std::copy(p.begin(), p.end(), px.begin() + (static_cast<size_t>(y) * w + x) * 4);
            }
        const ScaledRgba s = shrinkRgbaToFit(px.data(), w, h, 20);
        ASSERT_EQ(s.width, across ? 20 : 4);
        ASSERT_EQ(s.height, across ? 4 : 20);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                EXPECT_EQ(pixelOf(s, x, y), (across ? x : y) < 10 ? red : blue) << x << "," << y;
            }
    }
}

} // namespace
} // namespace lumo
