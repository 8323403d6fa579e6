/*
 * Builds a small text bubble and places it above a caller-set anchor, pushed back inside the
 * viewport where needed.
 */
#include "lumo/controls/Tooltip.h"

#include "lumo/Box.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Label.h"

#include <algorithm>

namespace lumo {

Tooltip::Tooltip(std::string text, float autoCloseSeconds) {
    capturesInput = false;
    closeOnOutsideClick = false;
    closeOnEscape = false;
    autoClose = autoCloseSeconds;
    auto box = makeBox();
    box->paddingLeft = 10;
    box->paddingTop = 6;
    box->paddingRight = 10;
    box->paddingBottom = 6;
    addLabel(*box, std::move(text), 1.3f)->colorKey = "text";
    setContent(std::move(box));
}

Tooltip::~Tooltip() = default;

Rect Tooltip::placePanel(const Rect& v, Size s) {
    float x = anchorX;
    // With a viewport 300 px wide, an 80 px panel anchored at 260 moves left to 220. The left edge
    // is clamped last, so it wins for a panel wider than the viewport.
    if (x + s.w > v.x + v.w) x = v.x + v.w - s.w;
    x = std::max(x, v.x);
    // Starts 4 px higher at shown() 0 and settles downwards to its final gap.
    float y = anchorY - s.h - 6.0f - (1.0f - shown()) * 4.0f;
    if (y + s.h > v.y + v.h) y = v.y + v.h - s.h;
    y = std::max(y, v.y);
    return Rect{x, y, s.w, s.h};
}

void Tooltip::paintPanel(Renderer& r, const Theme& theme) {
    r.fillRoundedRect(panel.x + panel.w / 2, panel.y + panel.h / 2, panel.w, panel.h, 6,
                      theme.colorOr("surfaceAlt", 0xFF2E201E), theme.colorOr("surface", 0xFF261A18));
}

} // namespace lumo
