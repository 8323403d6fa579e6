/*
 * Paints a toast's background as two stacked rounded rectangles, the level colour showing around
 * the surface.
 */
#include "shell/toasts/ToastCard.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace ovrin {

ToastCard::ToastCard(lumo::Color levelColor) : levelColor(levelColor) {}

ToastCard::~ToastCard() = default;

void ToastCard::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const float cx = bounds.x + bounds.w / 2, cy = bounds.y + bounds.h / 2;
    r.fillRoundedRect(cx, cy, bounds.w, bounds.h, 8, levelColor, levelColor);
    const lumo::Color surface = theme.colorOr("surface", 0xFF3E2B28);
    // Being 4 smaller both ways leaves a frame 2 wide on each side.
    r.fillRoundedRect(cx, cy, bounds.w - 4, bounds.h - 4, 6, surface, surface);
}

} // namespace ovrin
