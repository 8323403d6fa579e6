#pragma once

#include "lumo/controls/Overlay.h"

namespace lumo {

// A panel anchored by its top-left corner at a window point, kept wholly inside the window (one taller than the
// window scrolls, its last row of buttons kept in sight); no scrim. It takes all input while open, its first field
// has the keyboard, and an outside click or Escape closes it.
class PopoverPanel : public Overlay {
public:
    PopoverPanel(float x, float y);
    ~PopoverPanel() override;

    Rect placePanel(const Rect& viewport, Size size) override;
    void paintPanel(Renderer& r, const Theme& theme) override;
    bool fitsToWindow() const override { return true; }

    float anchorX = 0;
    float anchorY = 0;
};

} // namespace lumo
