#pragma once

#include "lumo/Widget.h"

namespace lumo {

// A rounded card background behind its children (stacked over its area by the widget base).
class Panel : public Widget {
public:
    ~Panel() override;

    // Negative: the theme's "radius" metric.
    float radius = -1;

    void paint(Renderer& r, const Theme& theme) override;
};

} // namespace lumo
