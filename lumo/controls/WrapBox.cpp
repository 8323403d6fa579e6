/*
 * Flows the visible children left to right and starts a new line when the next one would pass the
 * inner width. measure and layout run the same wrapping walk, so the reported height fits the
 * placed lines when both get the same width; a change to one walk belongs in the other too.
 */
#include "lumo/controls/WrapBox.h"

#include <algorithm>

namespace lumo {

namespace {
Size childSize(Renderer& r, Widget& c, float availW, float availH) {
    Size s = c.measure(r, availW, availH);
    if (c.width >= 0) s.w = c.width;
    if (c.height >= 0) s.h = c.height;
    return s;
}
} // namespace

WrapBox::~WrapBox() = default;

Size WrapBox::measure(Renderer& r, float availW, float availH) {
    // The negated comparison makes zero, negative and NaN widths all count as unbounded, which
    // puts every child on one line.
    const bool unbounded = !(availW > 0);
    const float offered = unbounded ? 1e9f : availW;
    const float iw = std::max(offered - paddingLeft - paddingRight, 0.0f);
    float lx = 0, lh = 0, ty = 0;
    bool first = true;
    for (auto& c : children) {
        if (!c->visible) continue;
        const Size s = childSize(r, *c, iw, availH);
        if (!first) {
            lx += gapX;
            // With iw 100, gapX 6 and two children 50 wide, lx is 56 and 100 < 106 wraps; the
            // reset also drops the gap just added.
            if (iw < lx + s.w) {
                lx = 0;
                ty += lh + gapY;
                lh = 0;
            }
        }
        first = false;
        lx += s.w;
        lh = std::max(lh, s.h);
    }
    const float w = unbounded ? lx + paddingLeft + paddingRight : availW;
    return Size{w, ty + lh + paddingTop + paddingBottom};
}

void WrapBox::layout(Renderer& r, const Rect& rect) {
    bounds = rect;
    const float x0 = rect.x + paddingLeft;
    const float iw = std::max(rect.w - paddingLeft - paddingRight, 0.0f);
    float x = x0, y = rect.y + paddingTop, lineH = 0;
    bool first = true;
    for (auto& c : children) {
        if (!c->visible) continue;
        const Size s = childSize(r, *c, iw, rect.h);
        if (!first) {
            x += gapX;
            if (x0 + iw < x + s.w) {
                x = x0;
                y += lineH + gapY;
                lineH = 0;
            }
        }
        first = false;
        c->layout(r, Rect{x, y, s.w, s.h});
        x += s.w;
        lineH = std::max(lineH, s.h);
    }
}

WrapBox* addWrapBox(Widget& parent) { return static_cast<WrapBox*>(parent.addChild(std::make_unique<WrapBox>())); }

} // namespace lumo
