/*
 * Fills the widget's bounds with one rounded rectangle in the theme's two surface colours.
 */
#include "lumo/controls/Panel.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace lumo {

Panel::~Panel() = default;

void Panel::paint(Renderer& r, const Theme& theme) {
    const Rect& b = bounds;
    const float rad = radius >= 0 ? radius : theme.metricOr("radius", 12);
    // The renderer takes the centre of the rectangle, hence the added halves.
    r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, rad, theme.colorOr("surface", 0xFF3E2B28),
                      theme.colorOr("surfaceAlt", 0xFF302220));
}

} // namespace lumo
