/*
 * Shows a colour scheme at fixed pixel sizes, as bordered swatches above a band of sample text.
 * The theme supplies only the border colour; the rest comes from the widget's public fields, read
 * at each paint.
 */
#include "lumo/controls/PalettePreview.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace ovrin {

namespace {
constexpr float kSwatch = 20.0f;
constexpr float kPitch = 23.0f;
constexpr float kSwatchRows = 46.0f;
constexpr float kBandGap = 8.0f;
constexpr float kBandHeight = 34.6f;
constexpr float kSampleScale = 1.2f;
} // namespace

PalettePreview::PalettePreview() = default;
PalettePreview::~PalettePreview() = default;

lumo::Size PalettePreview::measure(lumo::Renderer&, float availW, float) {
    return {availW > 0 ? availW : 181.0f, 85.6f};
}

void PalettePreview::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Color border = theme.colorOr("textDim", 0xFF505050);
    // Colours past the sixteenth are ignored. Index 10 goes to column 10 % 8 = 2 of row 10 / 8 =
    // 1, at x + 46, y + 23.
    for (size_t n = 0; n < colors.size() && n < 16; ++n) {
        const float x = bounds.x + kPitch * static_cast<float>(n % 8);
        const float y = bounds.y + kPitch * static_cast<float>(n / 8);
        r.fillRect(x, y, kSwatch, kSwatch, colors[n]);
        r.fillRect(x, y, kSwatch, 1, border);
        r.fillRect(x, y + kSwatch - 1, kSwatch, 1, border);
        r.fillRect(x, y, 1, kSwatch, border);
        r.fillRect(x + kSwatch - 1, y, 1, kSwatch, border);
    }
    const float bandTop = bounds.y + kSwatchRows + kBandGap;
    r.fillRect(bounds.x, bandTop, bounds.w, kBandHeight, background);
    r.drawText(bounds.x + 8, bandTop + 6, kSampleScale, foreground, sample.c_str());
}

} // namespace ovrin
