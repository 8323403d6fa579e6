#pragma once

#include "lumo/controls/Overlay.h"

namespace lumo {

// A centred dialog panel over a scrim; it slides up 24 px while fading in. It stays inside the window: a dialog
// taller than the window scrolls its body and keeps its buttons in sight, and its first field has the keyboard.
class Modal : public Overlay {
public:
    Modal();
    ~Modal() override;
    Rect placePanel(const Rect& viewport, Size size) override;
    void paintPanel(Renderer& r, const Theme& theme) override;
    bool clipsToPanel() const override { return true; }
    bool fitsToWindow() const override { return true; }
    // A little of the dimmed window shows around a dialog of the window's full size.
    float windowMargin(const Rect& viewport) const override;
};

std::unique_ptr<Modal> makeModal();

} // namespace lumo
