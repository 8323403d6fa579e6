#pragma once

#include "lumo/controls/Overlay.h"

namespace lumo {

// A centred dialog panel over a scrim; it slides up 24 px while fading in.
class Modal : public Overlay {
public:
    Modal();
    ~Modal() override;
    Rect placePanel(const Rect& viewport, Size size) override;
    void paintPanel(Renderer& r, const Theme& theme) override;
    bool clipsToPanel() const override { return true; }
};

std::unique_ptr<Modal> makeModal();

} // namespace lumo
