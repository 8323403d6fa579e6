/*
 * Takes all the space offered, fills it with one flat colour and centres a single line of text on
 * it.
 */
#include "lumo/controls/PlaceholderPane.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace ovrin {

PlaceholderPane::PlaceholderPane(std::string label, lumo::Color background)
    : label(std::move(label)), background(background) {}

PlaceholderPane::~PlaceholderPane() = default;

lumo::Size PlaceholderPane::measure(lumo::Renderer&, float availW, float availH) { return {availW, availH}; }

void PlaceholderPane::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Rect& b = bounds;
    r.fillRect(b.x, b.y, b.w, b.h, background);
    // Measured at the scale it is drawn at, or it would sit off centre.
    const float w = r.measureText(1.4f, label.c_str()).w;
    r.drawText(b.x + (b.w - w) / 2, b.y + (b.h - 27.8f) / 2, 1.4f, theme.colorOr("textDim", 0xffaa9a96), label.c_str());
}

} // namespace ovrin
