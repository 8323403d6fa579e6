/*
 * Places and paints a pop-up panel at an anchor point, with no scrim and with closing on an
 * outside click.
 */
#include "lumo/controls/ColorPicker.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>

namespace lumo {

ColorPicker::ColorPicker() {
    scrim = false;
    closeOnOutsideClick = true;
}

ColorPicker::~ColorPicker() = default;

Rect ColorPicker::placePanel(const Rect& v, Size s) {
    float x = anchorX;
    // The right edge is handled first and the left edge last, so a panel wider than the viewport
    // keeps its left side in view. A 240 wide panel anchored at 700 in an 800 wide viewport moves
    // to 560.
    if (x + s.w > v.x + v.w) x = v.x + v.w - s.w;
    x = std::max(x, v.x);
    // The panel rises by 8 units into place as shown() goes from 0 to 1.
    float y = anchorY + (1.0f - shown()) * 8.0f;
    if (y + s.h > v.y + v.h) y = v.y + v.h - s.h;
    y = std::max(y, v.y);
    return Rect{x, y, s.w, s.h};
}

void ColorPicker::paintPanel(Renderer& r, const Theme& theme) {
    const float radius = theme.metricOr("radius", 10);
    const float cx = panel.x + panel.w / 2, cy = panel.y + panel.h / 2;
    r.fillRoundedRect(cx, cy + 3, panel.w + 6, panel.h + 6, radius + 2, 0x3C000000, 0x3C000000);
    r.fillRoundedRect(cx, cy, panel.w, panel.h, radius, theme.colorOr("surface", 0xFF44312E),
                      theme.colorOr("surfaceAlt", 0xFF382826));
}

} // namespace lumo
