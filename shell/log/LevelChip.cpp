/*
 * Draws a toggle pill from two nested rounded shapes, a dot and a label, and flips its state on a
 * click. Each colour in paint is chosen from the `on` flag, so the flip alone decides how the next
 * paint looks.
 */
#include "shell/log/LevelChip.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace ovrin {

LevelChip::LevelChip(std::string label, lumo::Color color, bool on, std::function<void()> onChange)
    : label(std::move(label)), color(color), on(on), onChange(std::move(onChange)) {
    focusable = true;
}

LevelChip::~LevelChip() = default;

lumo::Size LevelChip::measure(lumo::Renderer& r, float, float) {
    // The 32 covers the 21 before the label in paint and leaves 11 after it: a label 30 wide gives
    // a chip 62 wide.
    return lumo::Size{r.measureText(1.0f, label.c_str()).w + 32, 30};
}

void LevelChip::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Rect& b = bounds;
    const float cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    const lumo::Color outer = on        ? lumo::withAlpha(color, 0xAA)
                              : hovered ? theme.colorOr("textDim", 0xFFA0908C)
                                        : lumo::Color{0xFF524240};
    r.fillRoundedRect(cx, cy, b.w, b.h, b.h / 2, outer, outer);
    const lumo::Color inner = on ? lumo::withAlpha(color, 0x2E) : theme.colorOr("surfaceAlt", 0xFF302220);
    // Inset by one unit on each side, so the outer shape stays visible as a border.
    r.fillRoundedRect(cx, cy, b.w - 2, b.h - 2, (b.h - 2) / 2, inner, inner);
    const lumo::Color dot = on ? color : lumo::withAlpha(color, 0x5A);
    r.fillRoundedRect(b.x + 12, cy, 7, 7, 3.5f, dot, dot);
    const lumo::Color ink = on ? theme.colorOr("text", 0xFFF2E5E2) : theme.colorOr("textDim", 0xFF968682);
    r.drawText(b.x + 21, b.y + (b.h - 20) / 2, 1.0f, ink, label.c_str());
}

void LevelChip::onClick() {
    on = !on;
    if (onChange) onChange();
}

int LevelChip::role() { return lumo::RoleToggle; }

std::string LevelChip::text() { return label; }

} // namespace ovrin
