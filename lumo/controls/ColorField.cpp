/*
 * Shows a colour as a swatch with optional hex text and, on a click, opens a picker layer in the
 * current Context. Each change in the pad is written to the field's color first and then passed on
 * through onChange, so a listener that reads the field finds the new colour.
 */
#include "lumo/controls/ColorField.h"

#include "lumo/ColorText.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/ColorPicker.h"
#include "lumo/controls/ColorPickerPad.h"

namespace lumo {

ColorField::ColorField(Color color) : color(color) { focusable = true; }

ColorField::~ColorField() = default;

Size ColorField::measure(Renderer& r, float, float) {
    const float h = lineHeight(scale) + 14;
    // A set width replaces only the width; the height still follows the text scale, 39.2 at 1.4.
    if (width >= 0) return Size{width, h};
    return Size{h + (showHex ? r.measureText(scale, "#FFFFFF").w + 14 : 8.0f), h};
}

void ColorField::paint(Renderer& r, const Theme& theme) {
    const float x = bounds.x, y = bounds.y, h = bounds.h;
    const float radius = theme.metricOr("radius", 8);
    const Color accent = theme.colorOr("accent", 0xFFCD7E60);
    const Color border = focused ? accent : hovered ? withAlpha(accent, 120) : theme.colorOr("textDim", 0xFFA0908C);
    // The swatch is a square inset by 3 from the left, top and bottom. The text begins at h + 5
    // from the left edge, so the height also fixes the horizontal layout.
    const float s = h - 6;
    const float cx = x + 3 + s / 2, cy = y + h / 2;
    r.fillRoundedRect(cx, cy, s + 2, s + 2, radius, border, border);
    r.fillRoundedRect(cx, cy, s - 1, s - 1, radius - 1, color, color);
    if (showHex)
        r.drawText(x + s + 11, y + (h - lineHeight(scale)) / 2, scale, theme.colorOr("text", 0xFFF2E5E2),
                   colorToHex(color).c_str());
}

void ColorField::onClick() {
    Context* ctx = Context::current();
    // Without a current Context there is nowhere to put the layer, so the click does nothing.
    if (!ctx) return;
    auto picker = std::make_unique<ColorPicker>();
    picker->anchorX = bounds.x;
    picker->anchorY = bounds.y + bounds.h + 4;
    auto pad = std::make_unique<ColorPickerPad>(color);
    // The callback holds a bare pointer to this field, so the field must outlive the pad.
    pad->onChange = [this](Color c) {
        color = c;
        if (onChange) onChange(c);
    };
    picker->setContent(std::move(pad));
    ctx->addLayer(std::move(picker));
}

int ColorField::role() { return RoleButton; }

std::string ColorField::text() { return colorToHex(color); }

std::unique_ptr<ColorField> makeColorField(Color color) { return std::make_unique<ColorField>(color); }

ColorField* addColorField(Widget& parent, Color color) {
    return static_cast<ColorField*>(parent.addChild(makeColorField(color)));
}

} // namespace lumo
