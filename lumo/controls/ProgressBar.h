#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <optional>

namespace lumo {

// A rounded bar filled to a fraction; the owner writes value directly.
class ProgressBar : public Widget {
public:
    ~ProgressBar() override;

    // Read clamped to 0..1.
    float value = 0;
    float barHeight = 8;
    // Unset: the theme's accent.
    std::optional<Color> fillColor;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
};

} // namespace lumo
