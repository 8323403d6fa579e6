/*
 * Paints the content first, then four strips 2 units thick inside the bounds when showFocus is set
 * and returns true, so the frame covers the content's edges.
 */
#include "terminal/tabs/PaneHostBox.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace ovrin {

void PaneHostBox::paintTree(lumo::Renderer& r, const lumo::Theme& theme) {
    lumo::Box::paintTree(r, theme);
    if (!showFocus || !showFocus()) return;
    const lumo::Color c = theme.colorOr("accent", 0xffcd7e60);
    const auto& b = bounds;
    r.fillRect(b.x, b.y, b.w, 2, c);
    r.fillRect(b.x, b.y + b.h - 2, b.w, 2, c);
    r.fillRect(b.x, b.y, 2, b.h, c);
    r.fillRect(b.x + b.w - 2, b.y, 2, b.h, c);
}

} // namespace ovrin
