#pragma once

#include "lumo/controls/Overlay.h"

namespace lumo {

// A panel anchored by its top-left corner at a window point, kept wholly inside the window; no scrim. It takes
// all input while open, and an outside click or Escape closes it.
class PopoverPanel : public Overlay {
public:
    PopoverPanel(float x, float y);
    ~PopoverPanel() override;

    Rect placePanel(const Rect& viewport, Size size) override;
    void paintPanel(Renderer& r, const Theme& theme) override;

    float anchorX = 0;
    float anchorY = 0;
};

} // namespace lumo
