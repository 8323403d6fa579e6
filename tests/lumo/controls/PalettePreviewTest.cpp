/*
 * Checks what a palette preview paints by recording its draw calls in a fake renderer. The tests
 * fill in the colours, then paintSwatches measures, lays out and paints the preview and hands back
 * the swatch-sized rectangles in paint order. The renderer keeps the other calls too, so the
 * sample text and its band are looked up there afterwards.
 */
#include "lumo/controls/PalettePreview.h"

#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

using lumo::test::FakeRenderer;

// Paints a preview laid out at (10, 20), 300 wide, and returns the filled rectangles the size of a swatch (the
// sample band is wider and taller than any swatch).
std::vector<FakeRenderer::Call> paintSwatches(PalettePreview& preview, FakeRenderer& r) {
    preview.layout(r, lumo::Rect{10, 20, 300, preview.measure(r, 300, 0).h});
    preview.paint(r, lumo::Theme{});
    std::vector<FakeRenderer::Call> swatches;
    for (const auto& call : r.ofOp(FakeRenderer::Op::Rect))
        if (call.w == 20 && call.h == 20) swatches.push_back(call);
    return swatches;
}

TEST(PalettePreviewTest, DrawsEachPaletteColourAsASwatchInTwoRowsOfEight) {
    PalettePreview preview;
    // Steps of 0x0F0F0F keep the sixteen colours distinct, from 0xFF000000 to 0xFFE1E1E1, so a
    // swatch painted out of order fails the comparison.
    for (unsigned i = 0; i < 16; ++i) preview.colors.push_back(0xFF000000u | (i * 0x0F0F0Fu));
    FakeRenderer r;
    const auto swatches = paintSwatches(preview, r);
    ASSERT_EQ(swatches.size(), 16u);
    for (size_t n = 0; n < 16; ++n) {
        EXPECT_EQ(swatches[n].color, preview.colors[n]) << n;
        // Swatches repeat every 23 px, 20 of swatch and 3 of gap: number 9 is in column 1 of row
        // 1, at x 33 and y 43.
        EXPECT_FLOAT_EQ(swatches[n].x, 10 + 23.0f * static_cast<float>(n % 8)) << n;
        EXPECT_FLOAT_EQ(swatches[n].y, 20 + 23.0f * static_cast<float>(n / 8)) << n;
    }
    const FakeRenderer::Call* sample = r.findText(preview.sample);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->color, preview.foreground);
}

TEST(PalettePreviewTest, AShortPaletteDrawsOnlyItsSwatchesAndAlwaysTheSampleBand) {
    PalettePreview preview;
    preview.colors = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    preview.background = 0xFF102030u;
    FakeRenderer r;
    EXPECT_EQ(paintSwatches(preview, r).size(), 3u);
    bool band = false;
    for (const auto& call : r.ofOp(FakeRenderer::Op::Rect))
        band = band || (call.color == preview.background && call.w == 300 && call.y == 20 + 54);
    EXPECT_TRUE(band);
    EXPECT_NE(r.findText(preview.sample), nullptr);
}

} // namespace
} // namespace ovrin
