/*
 * Fits one result line into its width and paints it. layout() hands out the space: the chord and
 * the category tag first, then the title, and the description gets what remains. paint() walks the
 * same order from the left using the strings layout() stored, so insets, gaps and text scales must
 * stay alike in both, or the texts overlap.
 */
#include "shell/palette/PaletteRow.h"

#include "lumo/Color.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/TextFit.h"

#include <algorithm>

namespace ovrin {

namespace {

constexpr float kRowHeight = 30;
constexpr float kInset = 10, kGap = 8;

std::string categoryTag(const std::string& category) { return category.empty() ? "" : "[" + category + "]"; }
constexpr lumo::Color kAccent = 0xFFCD7E60, kText = 0xFFF2E5E2, kTextDim = 0xFFA0908C;

} // namespace

// Up, Down and Return are handled by the search field, so a row has no need of the focus.
PaletteRow::PaletteRow() { focusable = false; }
PaletteRow::~PaletteRow() = default;

lumo::Size PaletteRow::measure(lumo::Renderer&, float availW, float) {
    return {availW > 0 ? availW : 400, kRowHeight};
}

void PaletteRow::layout(lumo::Renderer& r, const lumo::Rect& rect) {
    Widget::layout(r, rect);
    const float chordWidth = chord.empty() ? 0 : r.measureText(1.1f, chord.c_str()).w + 12;
    // In a row 600 wide with a chord of 50 and a tag of 80, room starts at 600 - 20 - 62 = 518.
    // The tag and its gap leave 430 for the title, and a title of 130 with its gap leaves 292 for
    // the description.
    float room = rect.w - 2 * kInset - chordWidth;
    if (!category.empty()) room -= r.measureText(1.1f, categoryTag(category).c_str()).w + kGap;
    shownTitle_ = lumo::elideText(r, 1.2f, title, room);
    room -= r.measureText(1.2f, shownTitle_.c_str()).w + kGap;
    const std::string fullDescription = description.empty() ? "" : "\u2014 " + description;
    shownDescription_ = lumo::elideText(r, 1.1f, fullDescription, room);
    // A difference from the full text means something was cut. Otherwise the tooltip is set to
    // empty, which clears one left by an earlier, narrower layout.
    const bool shortened = shownTitle_ != title || shownDescription_ != fullDescription;
    tooltip = shortened ? title + (description.empty() ? "" : " \u2014 " + description) : std::string();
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
    float x = b.x + kInset;
    if (!category.empty()) {
        const std::string tag = categoryTag(category);
        r.drawText(x, y, 1.1f, dim, tag.c_str());
        x += r.measureText(1.1f, tag.c_str()).w + kGap;
    }
    if (!shownTitle_.empty()) r.drawText(x, y, 1.2f, enabled ? text : dim, shownTitle_.c_str());
    x += r.measureText(1.2f, shownTitle_.c_str()).w + kGap;
    if (!shownDescription_.empty()) r.drawText(x, y, 1.1f, dim, shownDescription_.c_str());
    if (!chord.empty()) {
        const float chordWidth = r.measureText(1.1f, chord.c_str()).w;
        r.drawText(b.x + b.w - kInset - chordWidth, y, 1.1f, dim, chord.c_str());
    }
}

bool PaletteRow::onMouseDown(float, float, int, bool, bool) { return true; }

void PaletteRow::onClick() {
    // A disabled row drops the click here, before the callback could move the palette's selection
    // to it.
    if (enabled && onActivate) onActivate();
}

int PaletteRow::role() { return lumo::RoleButton; }

std::string PaletteRow::text() { return title; }

} // namespace ovrin
