/*
 * Paints two rounded rectangles around the same centre, the frame colour first and the smaller
 * face over it, so the border is the rim left uncovered.
 */
#include "lumo/controls/InputFrame.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace lumo {

void paintInputFrame(Renderer& r, const Theme& theme, const Rect& bounds, float radius, Color face, bool focused,
                     bool hovered) {
    const float w = bounds.w, h = bounds.h;
    const float cx = bounds.x + w / 2, cy = bounds.y + h / 2;
    const Color accent = theme.colorOr("accent", 0xFFCD7E60);
    const Color frame =
        focused ? withAlpha(accent, 150) : (hovered ? withAlpha(accent, 90) : theme.colorOr("textDim", 0xFFA0908C));
    // The inset is shared by two opposite sides: 1.5 pixels each when focused, 1 otherwise.
    const float inset = focused ? 3.0f : 2.0f;
    r.fillRoundedRect(cx, cy, w, h, radius, frame, frame);
    r.fillRoundedRect(cx, cy, w - inset, h - inset, radius - 1, face, face);
}

} // namespace lumo
