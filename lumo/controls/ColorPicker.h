#pragma once

#include "lumo/controls/Overlay.h"

namespace lumo {

// The pop-up that holds a ColorPickerPad: anchored below its field, kept inside the window, closed by an outside
// click or Escape.
class ColorPicker : public Overlay {
public:
    ColorPicker();
    ~ColorPicker() override;

    float anchorX = 0, anchorY = 0;

    Rect placePanel(const Rect& viewport, Size size) override;
    void paintPanel(Renderer& r, const Theme& theme) override;
};

} // namespace lumo
