#include "shell/palette/PaletteRow.h"

#include "lumo/Color.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>

namespace ovrin {

namespace {

constexpr float kRowHeight = 30;
constexpr lumo::Color kAccent = 0xFFCD7E60, kText = 0xFFF2E5E2, kTextDim = 0xFFA0908C;

} // namespace

PaletteRow::PaletteRow() { focusable = false; }
PaletteRow::~PaletteRow() = default;

lumo::Size PaletteRow::measure(lumo::Renderer&, float availW, float) {
    return {availW > 0 ? availW : 400, kRowHeight};
}

void PaletteRow::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Rect& b = bounds;
    const lumo::Color accent = theme.colorOr("accent", kAccent);
    const lumo::Color text = theme.colorOr("text", kText);
    const lumo::Color dim = theme.colorOr("textDim", kTextDim);
    const bool isSelected = selected && *selected == index;
    if (isSelected || hovered)
        r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, 5,
                          lumo::withAlpha(accent, isSelected ? 0x50 : 0x1C),
                          lumo::withAlpha(accent, isSelected ? 0x50 : 0x1C));
    const float y = b.y + (b.h - lumo::lineHeight(1.2f)) / 2;
    float chordWidth = 0, reserved = 0;
    if (!chord.empty()) {
        chordWidth = r.measureText(1.1f, chord.c_str()).w;
        reserved = chordWidth + 12;
    }
    r.pushClip(lumo::Rect{b.x, b.y, std::max(b.w - 10 - reserved, 0.0f), b.h});
    float x = b.x + 10;
    if (!category.empty()) {
        const std::string tag = "[" + category + "]";
        r.drawText(x, y, 1.1f, dim, tag.c_str());
        x += r.measureText(1.1f, tag.c_str()).w + 8;
    }
    r.drawText(x, y, 1.2f, enabled ? text : dim, title.c_str());
    x += r.measureText(1.2f, title.c_str()).w + 8;
    if (!description.empty()) r.drawText(x, y, 1.1f, dim, ("\u2014 " + description).c_str());
    r.popClip();
    if (chordWidth > 0) r.drawText(b.x + b.w - 10 - chordWidth, y, 1.1f, dim, chord.c_str());
}

bool PaletteRow::onMouseDown(float, float, int, bool, bool) { return true; }

void PaletteRow::onClick() {
    if (enabled && onActivate) onActivate();
}

int PaletteRow::role() { return lumo::RoleButton; }

std::string PaletteRow::text() { return title; }

} // namespace ovrin
