#pragma once

#include "lumo/controls/Overlay.h"

#include <string>

namespace lumo {

// A small label 6 px above its anchor; it takes no input and ignores Escape and outside clicks.
class Tooltip : public Overlay {
public:
    Tooltip(std::string text, float autoClose);
    ~Tooltip() override;

    float anchorX = 0, anchorY = 0;

    Rect placePanel(const Rect& viewport, Size size) override;
    void paintPanel(Renderer& r, const Theme& theme) override;
};

} // namespace lumo
