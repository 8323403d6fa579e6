/*
 * Draws a full-width track and over it a shorter pill whose length follows the current value.
 */
#include "lumo/controls/ProgressBar.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>

namespace lumo {

ProgressBar::~ProgressBar() = default;

Size ProgressBar::measure(Renderer&, float availW, float) { return Size{availW > 0 ? availW : 200.0f, barHeight}; }

void ProgressBar::paint(Renderer& r, const Theme& theme) {
    const float x = bounds.x, y = bounds.y, w = bounds.w, h = bounds.h;
    const Color track = theme.colorOr("surfaceAlt", 0xFF302220);
    r.fillRoundedRect(x + w / 2, y + h / 2, w, h, h / 2, track, track);
    // A value of 1.5 fills the whole bar. At width 200 and height 8, a value of 0.03 gives 6
    // pixels, so only the track shows.
    const float fw = std::max(std::min(value, 1.0f), 0.0f) * w;
    // Narrower than high, the pill shape would not fit.
    if (fw <= h) return;
    const Color a = fillColor ? *fillColor : theme.colorOr("accent", 0xFFCD7E60);
    r.fillRoundedRect(x + fw / 2, y + h / 2, fw, h, h / 2, a, a);
}

} // namespace lumo
