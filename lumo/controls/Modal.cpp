/*
 * Places and paints a centred dialog, leaving scrolling, fading and closing to Overlay.
 */
#include "lumo/controls/Modal.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>

namespace lumo {

Modal::Modal() {
    scrim = true;
    closeOnOutsideClick = true;
    focusOnOpen = true;
}

Modal::~Modal() = default;

Rect Modal::placePanel(const Rect& v, Size s) {
    // Starts 24 px low and rises as shown() grows: 12 px low at 0.5.
    return Rect{v.x + (v.w - s.w) / 2, v.y + (v.h - s.h) / 2 + (1.0f - shown()) * 24.0f, s.w, s.h};
}

// Three percent of the shorter side, within 6 to 20: 800 by 600 gives 18.
float Modal::windowMargin(const Rect& v) const { return std::clamp(std::min(v.w, v.h) * 0.03f, 6.0f, 20.0f); }

void Modal::paintPanel(Renderer& r, const Theme& theme) {
    r.fillRoundedRect(panel.x + panel.w / 2, panel.y + panel.h / 2, panel.w, panel.h, theme.metricOr("radius", 12),
                      theme.colorOr("surface", 0xFF3E2B28), theme.colorOr("surfaceAlt", 0xFF302220));
}

std::unique_ptr<Modal> makeModal() { return std::make_unique<Modal>(); }

} // namespace lumo
