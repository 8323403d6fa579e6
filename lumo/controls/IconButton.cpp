/*
 * Shows a single icon on a rounded body whose colour follows hover, press and the enabled flag.
 * update feeds the pressed state into the press spring, and paint reads its value to tint the
 * body. The description is stored only as the tooltip, which text() also returns, so changing the
 * tooltip changes both.
 */
#include "lumo/controls/IconButton.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace ovrin {

using lumo::Color;
using lumo::lerpColor;

IconButton::IconButton(Icon icon, std::string description, std::function<void()> onClick, float width,
                       float height)
    : icon(icon), action(std::move(onClick)), prefWidth(width), prefHeight(height) {
    tooltip = std::move(description);
    focusable = true;
}

IconButton::~IconButton() = default;

lumo::Size IconButton::measure(lumo::Renderer&, float, float) { return lumo::Size{prefWidth, prefHeight}; }

void IconButton::update(float dt) {
    press.target = pressed ? 1.0f : 0.0f;
    press.update(dt);
    Widget::update(dt);
}

void IconButton::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Rect& b = bounds;
    const float cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    Color base = theme.colorOr("surface", 0xFF44312E);
    const Color accent = theme.colorOr("accent", 0xFFCD7E60);
    if (hovered && enabled) base = lerpColor(base, accent, 0.4f);
    // Hover is blended in first, then press: at press.value 1 the body is 40% of the way to the
    // darkened accent.
    const Color body = lerpColor(base, lerpColor(accent, 0xFF000000, 0.35f), press.value * 0.4f);
    const float radius = theme.metricOr("radius", 8);
    if (focused && enabled) {
        // The ring is painted before the body, which covers its middle and leaves 3 pixels showing
        // on each side.
        const Color ring = lumo::withAlpha(accent, 110);
        r.fillRoundedRect(cx, cy, b.w + 6, b.h + 6, radius + 3, ring, ring);
    }
    r.fillRoundedRect(cx, cy, b.w, b.h, radius, body, lerpColor(body, 0xFF000000, 0.18f));
    const Color glyph = enabled ? theme.colorOr("text", 0xFFF2E5E2) : theme.colorOr("textDim", 0xFF80726E);
    // Passing body as the background makes the icon's hollows follow the hover and press tint.
    drawIcon(r, icon, cx, cy, glyph, body);
}

void IconButton::onClick() {
    if (enabled && action) action();
}

int IconButton::role() { return lumo::RoleButton; }

std::string IconButton::text() { return tooltip; }

} // namespace ovrin
