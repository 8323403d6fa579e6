#pragma once

#include "lumo/Widget.h"

namespace lumo {

// A one-pixel horizontal line across the available width, in the theme's "border" colour.
class HRule : public Widget {
public:
    ~HRule() override;
    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
};

HRule* addHRule(Widget& parent);

} // namespace lumo
