/*
 * Measures and paints one status bar piece from left to right: dot, label, value. Both passes add
 * up the same widths at text scale 1, so a change to one must be made in the other or the text
 * outgrows its room.
 */
#include "shell/StatusSegment.h"

#include "lumo/ColorText.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "shell/StatusBarText.h"

namespace ovrin {

namespace {
constexpr float kDotSpace = 14;
constexpr float kLineHeight = 20;
} // namespace

StatusSegment::StatusSegment() = default;
StatusSegment::~StatusSegment() = default;

lumo::Size StatusSegment::measure(lumo::Renderer& r, float, float) {
    float w = showDot ? kDotSpace : 0;
    w += r.measureText(1, label.c_str()).w;
    if (!value.empty()) w += r.measureText(1, value.c_str()).w;
    return {w, 28};
}

void StatusSegment::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    float x = bounds.x;
    const float cy = bounds.y + bounds.h / 2;
    if (showDot) {
        // The rectangle is given by its centre: the dot covers x to x + 8, leaving 6 of kDotSpace
        // before the label.
        r.fillRoundedRect(x + 4, cy, 8, 8, 4, dotColor, dotColor);
        x += kDotSpace;
    }
    const float y = bounds.y + (bounds.h - kLineHeight) / 2;
    r.drawText(x, y, 1, theme.colorOr(labelColorKey, 0xfff2e5e2), label.c_str());
    if (value.empty()) return;
    x += r.measureText(1, label.c_str()).w;
    r.drawText(x, y, 1, lumo::statusValueColor(theme, valueColor), value.c_str());
}

bool StatusSegment::onMouseDown(float, float, int button, bool, bool) {
    // Without a handler, or for another button, the press is reported as not handled.
    if (button != 0 || !onClick) return false;
    onClick();
    return true;
}

} // namespace ovrin
