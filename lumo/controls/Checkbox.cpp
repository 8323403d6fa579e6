/*
 * Measures and draws a box with a label beside it, and flips the checked state on each click.
 */
#include "lumo/controls/Checkbox.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>

namespace lumo {

Size measureMarkAndLabel(Renderer& r, float scale, const std::string& label) {
    // At scale 1.4 the line height is 25.2, so the result is 33.2 plus the text width, by 31.2.
    return Size{lineHeight(scale) + 8 + r.measureText(scale, label.c_str()).w, lineHeight(scale) + 6};
}

void drawCheckMark(Renderer& r, float cx, float cy, float size, Color color) {
    // The lower limit of 1.6 takes over below a size of about 11.4, so a small tick does not
    // become too thin.
    const float thickness = std::max(1.6f, size * 0.14f);
    const float x1 = cx - size * 0.3f, y1 = cy + size * 0.02f;
    const float x2 = cx - size * 0.08f, y2 = cy + size * 0.24f;
    const float x3 = cx + size * 0.32f, y3 = cy - size * 0.24f;
    // Each stroke runs half its thickness past the corner, so the two meet without a notch.
    const float reach = thickness * 0.35f;
    r.drawLine(x1, y1, x2 + reach, y2 + reach, color, thickness, 1.0f);
    r.drawLine(x2 - reach, y2 + reach, x3, y3, color, thickness, 1.0f);
}

Checkbox::Checkbox(std::string label, bool checked) : label(std::move(label)), checked(checked) { focusable = true; }

Checkbox::~Checkbox() = default;

Size Checkbox::measure(Renderer& r, float, float) { return measureMarkAndLabel(r, scale, label); }

void Checkbox::paint(Renderer& r, const Theme& theme) {
    const Rect& b = bounds;
    // The box takes 0.8 of the line height, 20.16 at scale 1.4, while measuring reserves the whole
    // line height. The label starts 8 after the box and so ends about 5 before the measured width.
    const float d = lineHeight(scale) * 0.8f;
    const float cx = b.x + d / 2, cy = b.y + b.h / 2;
    const Color accent = theme.colorOr("accent", 0xFFCD7E60);
    const Color border = (hovered || focused) ? accent : theme.colorOr("textDim", 0xFFA0908C);
    // The border is a full box; the fill is 3 smaller and goes on top, which leaves a rim 1.5
    // wide.
    r.fillRoundedRect(cx, cy, d, d, 5, border, border);
    const Color fill = checked ? accent : theme.colorOr("surface", 0xFF3E2B28);
    r.fillRoundedRect(cx, cy, d - 3, d - 3, 4, fill, lerpColor(fill, 0xFF000000, 0.15f));
    if (checked) drawCheckMark(r, cx, cy, d - 3, theme.colorOr("accentText", 0xFFF8EEEB));
    r.drawText(b.x + d + 8, cy - lineHeight(scale) / 2, scale, theme.colorOr("text", 0xFFF2E5E2), label.c_str());
}

void Checkbox::onClick() {
    // Flipped before the callback, so a handler that reads checked sees the new state. Assigning
    // checked directly causes no callback.
    checked = !checked;
    if (onChange) onChange(checked);
}

int Checkbox::role() { return RoleToggle; }

std::string Checkbox::text() { return label; }

} // namespace lumo
