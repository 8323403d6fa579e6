/*
 * Measures as zero wide when no positive width is offered, and paints at the middle of its bounds,
 * so a taller slot does not thicken the line.
 */
#include "lumo/controls/HRule.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace lumo {

HRule::~HRule() = default;

Size HRule::measure(Renderer&, float availW, float) { return {availW > 0 ? availW : 0.0f, 1.0f}; }

void HRule::paint(Renderer& r, const Theme& theme) {
    r.fillRect(bounds.x, bounds.y + bounds.h / 2, bounds.w, 1, theme.colorOr("border", rgba(0x3C, 0x3F, 0x52)));
}

HRule* addHRule(Widget& parent) { return static_cast<HRule*>(parent.addChild(std::make_unique<HRule>())); }

} // namespace lumo
