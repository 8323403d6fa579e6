/*
 * Draws and activates one selectable list row from the public fields its owner fills in.
 */
#include "shell/quickconnect/QCRow.h"

#include "lumo/Color.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace ovrin {

QCRow::QCRow() {
    focusable = true;
    hitTestable = true;
}

QCRow::~QCRow() = default;

lumo::Size QCRow::measure(lumo::Renderer&, float availW, float) { return {availW > 0 ? availW : 200, 31.9f}; }

void QCRow::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Rect& b = bounds;
    if (selected || hovered) {
        // Selection wins over hover: a row that is both gets the stronger 0x40 tint.
        const lumo::Color fill = lumo::withAlpha(theme.colorOr("accent", 0xFFCD7E60), selected ? 0x40 : 0x1C);
        // The fill is placed by its centre, the texts below by their left edge.
        r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, 5, fill, fill);
    }
    r.drawText(b.x + 8, b.y + 4, 1.3f, theme.colorOr("text", 0xFFF2E5E2), label.c_str());
    // Measured at the size it is drawn in, so the text ends 8 short of the right edge.
    const float w = r.measureText(1.1f, detail.c_str()).w;
    r.drawText(b.x + b.w - w - 8, b.y + 4, 1.1f, theme.colorOr("textDim", 0xFFA0908C), detail.c_str());
}

void QCRow::onClick() {
    if (onActivate) onActivate();
}

int QCRow::role() { return lumo::RoleButton; }

std::string QCRow::text() { return label; }

} // namespace ovrin
