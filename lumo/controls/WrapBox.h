#pragma once

#include "lumo/Widget.h"

namespace lumo {

// Children placed left to right and wrapped onto new lines; a child wider than the inner width stands alone on
// its line and overflows.
class WrapBox : public Widget {
public:
    ~WrapBox() override;

    float gapX = 6, gapY = 6;
    float paddingLeft = 0, paddingTop = 0, paddingRight = 0, paddingBottom = 0;

    Size measure(Renderer& r, float availW, float availH) override;
    void layout(Renderer& r, const Rect& rect) override;
};

WrapBox* addWrapBox(Widget& parent);

} // namespace lumo
