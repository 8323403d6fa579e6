#include "lumo/controls/Checkbox.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace lumo {

Size measureMarkAndLabel(Renderer& r, float scale, const std::string& label) {
    return Size{lineHeight(scale) + 8 + r.measureText(scale, label.c_str()).w, lineHeight(scale) + 6};
}

Checkbox::Checkbox(std::string label, bool checked) : label(std::move(label)), checked(checked) { focusable = true; }

Checkbox::~Checkbox() = default;

Size Checkbox::measure(Renderer& r, float, float) { return measureMarkAndLabel(r, scale, label); }

void Checkbox::paint(Renderer& r, const Theme& theme) {
    const Rect& b = bounds;
    const float d = lineHeight(scale) * 0.8f;
    const float cx = b.x + d / 2, cy = b.y + b.h / 2;
    const Color accent = theme.colorOr("accent", 0xFFCD7E60);
    const Color border = (hovered || focused) ? accent : theme.colorOr("textDim", 0xFFA0908C);
    r.fillRoundedRect(cx, cy, d, d, 5, border, border);
    const Color fill = checked ? accent : theme.colorOr("surface", 0xFF3E2B28);
    r.fillRoundedRect(cx, cy, d - 3, d - 3, 4, fill, lerpColor(fill, 0xFF000000, 0.15f));
    if (checked)
        r.drawText(b.x + d * 0.2f, cy - d * 0.55f, scale * 0.95f, theme.colorOr("accentText", 0xFFF8EEEB), "x");
    r.drawText(b.x + d + 8, cy - lineHeight(scale) / 2, scale, theme.colorOr("text", 0xFFF2E5E2), label.c_str());
}

void Checkbox::onClick() {
    checked = !checked;
    if (onChange) onChange(checked);
}

int Checkbox::role() { return RoleToggle; }

std::string Checkbox::text() { return label; }

} // namespace lumo
