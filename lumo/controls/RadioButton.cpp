/*
 * Draws a round mark with a label beside it and reports a click that selects it. A click changes
 * only this button's own state before the callback runs; clearing the others is left to the owner.
 */
#include "lumo/controls/RadioButton.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Checkbox.h"

namespace lumo {

RadioButton::RadioButton(std::string label, bool selected) : label(std::move(label)), selected(selected) {
    focusable = true;
}

RadioButton::~RadioButton() = default;

Size RadioButton::measure(Renderer& r, float, float) { return measureMarkAndLabel(r, scale, label); }

void RadioButton::paint(Renderer& r, const Theme& theme) {
    const Rect& b = bounds;
    const float d = lineHeight(scale) * 0.8f;
    const float cx = b.x + d / 2, cy = b.y + b.h / 2;
    const Color accent = theme.colorOr("accent", 0xFFCD7E60);
    const Color ring = (hovered || focused) ? accent : theme.colorOr("textDim", 0xFFA0908C);
    // The ring is a full disc mostly covered by the next one, which leaves 1.5 pixels showing; the
    // order of the fills matters.
    r.fillRoundedRect(cx, cy, d, d, d / 2, ring, ring);
    const Color s = theme.colorOr("surface", 0xFF3E2B28);
    r.fillRoundedRect(cx, cy, d - 3, d - 3, (d - 3) / 2, s, lerpColor(s, 0xFF000000, 0.15f));
    if (selected) r.fillRoundedRect(cx, cy, d - 7, d - 7, (d - 7) / 2, accent, accent);
    r.drawText(b.x + d + 8, cy - lineHeight(scale) / 2, scale, theme.colorOr("text", 0xFFF2E5E2), label.c_str());
}

void RadioButton::onClick() {
    // A selected button cannot be clicked off, and onSelect does not fire again.
    if (selected) return;
    selected = true;
    if (onSelect) onSelect();
}

int RadioButton::role() { return RoleRadio; }

std::string RadioButton::text() { return label; }

} // namespace lumo
