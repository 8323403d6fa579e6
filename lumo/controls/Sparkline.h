#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <optional>
#include <vector>

namespace lumo {

// A value series, oldest first, drawn as a polyline scaled to its own range.
class Sparkline : public Widget {
public:
    Sparkline();
    ~Sparkline() override;

    std::vector<double> values;
    // Unset: the theme's accent.
    std::optional<Color> lineColor;
    float thickness = 1.0f;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
};

// Draws values as a polyline: point i at (x0 + i / d * w, yBottom - (v - lo) / (hi - lo) * h) with d = max(n - 1, 1)
// and a flat series spread over lo - 1 .. hi + 1. Fewer than two values draw nothing.
void drawSparklineSeries(Renderer& r, const std::vector<double>& values, float x0, float w, float yBottom, float h,
                         Color colour, float thickness);

} // namespace lumo
