#include "lumo/controls/PopoverPanel.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>

namespace lumo {

PopoverPanel::PopoverPanel(float x, float y) : anchorX(x), anchorY(y) {
    capturesInput = true;
    passThrough = false;
    scrim = false;
    closeOnOutsideClick = true;
    closeOnEscape = true;
    focusOnOpen = true;
}

PopoverPanel::~PopoverPanel() = default;

// Slides 8 px down into place while opening. The right and bottom edges are pulled in first and the left and top
// ones win last, so a panel larger than the window shows its top-left part.
Rect PopoverPanel::placePanel(const Rect& v, Size s) {
    float x = anchorX;
    float y = anchorY + (1.0f - shown()) * 8.0f;
    if (x + s.w > v.x + v.w) x = v.x + v.w - s.w;
    if (y + s.h > v.y + v.h) y = v.y + v.h - s.h;
    x = std::max(x, v.x);
    y = std::max(y, v.y);
    return Rect{x, y, s.w, s.h};
}

void PopoverPanel::paintPanel(Renderer& r, const Theme& theme) {
    const float radius = theme.metricOr("radius", 10);
    const float cx = panel.x + panel.w / 2, cy = panel.y + panel.h / 2;
    r.fillRoundedRect(cx, cy + 3, panel.w + 6, panel.h + 6, radius + 2, 0x3c000000, 0x3c000000);
    r.fillRoundedRect(cx, cy, panel.w, panel.h, radius, theme.colorOr("surface", 0xff44312e),
                      theme.colorOr("surfaceAlt", 0xff382826));
}

} // namespace lumo
