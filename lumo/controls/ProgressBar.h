#pragma once

#include "lumo/Widget.h"

namespace lumo {

// A rounded bar filled to a fraction; the owner writes value directly.
class ProgressBar : public Widget {
public:
    ~ProgressBar() override;

    // Read clamped to 0..1.
    float value = 0;
    float barHeight = 8;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
};

} // namespace lumo
