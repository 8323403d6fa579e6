/*
 * Arranges the visible children of a box along a main axis (down for a column, across for a row)
 * and aligns them on the other. Measuring adds up the children's sizes, margins, gaps and padding
 * to report a wanted size. Layout then takes the real rectangle, gives each visible child a slot
 * with a main-axis size, adjusts those sizes to the space, and walks the slots to hand out final
 * rectangles. A negative width or height means "not fixed, use the content".
 */
#include "lumo/Box.h"

#include <algorithm>

namespace lumo {

Box::~Box() = default;

// The cut is capped at the shrinkable total, so no size drops below zero. With sizes 60 and 40 and
// an excess of 20, they lose 12 and 8.
float Box::shrinkToFit(std::vector<Slot>& slots, float excess) {
    float shrinkable = 0;
    for (const Slot& s : slots)
        if (s.w->shrinksToFit() && (isColumn() ? s.w->height : s.w->width) < 0) shrinkable += s.size;
    // Also keeps the division below away from zero.
    if (shrinkable <= 0) return 0;
    const float taken = std::min(excess, shrinkable);
    for (Slot& s : slots)
        if (s.w->shrinksToFit() && (isColumn() ? s.w->height : s.w->width) < 0) s.size -= taken * s.size / shrinkable;
    return taken;
}

Size Box::measure(Renderer& r, float availW, float availH) {
    const bool column = isColumn();
    // A column's children get the width inside its padding, as layout gives them: a wrapping child measured
    // wider than it will be laid out would count too few lines, and what follows it would overflow.
    float offered = availW;
    // An availW of zero or less counts as no limit. With width 200 and 10 of padding each side,
    // availW 150 offers 130 and availW 0 offers 180.
    if (column && width >= 0)
        offered = availW > 0 ? std::max(std::min(availW, width) - paddingLeft - paddingRight, 0.0f)
                             : std::max(width - paddingLeft - paddingRight, 0.0f);
    else if (column && availW > 0)
        offered = std::max(availW - paddingLeft - paddingRight, 0.0f);
    float sum = 0, cross = 0;
    int n = 0;
    for (auto& c : children) {
        if (!c->visible) continue;
        ++n;
        if (column) {
            const Size s = c->measure(r, std::max(offered - c->marginLeft - c->marginRight, 0.0f), availH);
            sum += (c->height >= 0 ? c->height : s.h) + c->marginTop + c->marginBottom;
            cross = std::max(cross, s.w + c->marginLeft + c->marginRight);
        } else {
            const Size s = c->measure(r, availW, availH);
            sum += (c->width >= 0 ? c->width : s.w) + c->marginLeft + c->marginRight;
            cross = std::max(cross, s.h + c->marginTop + c->marginBottom);
        }
    }
    // Gaps lie only between visible children: three with a gap of 8 add 16.
    if (n > 1) sum += static_cast<float>(n - 1) * gap;
    Size out = column ? Size{paddingLeft + paddingRight + cross, paddingTop + paddingBottom + sum}
                      : Size{paddingLeft + paddingRight + sum, paddingTop + paddingBottom + cross};
    // A fixed size replaces the whole sum, so it includes the padding.
    if (width >= 0) out.w = width;
    if (height >= 0) out.h = height;
    return out;
}

void Box::layout(Renderer& r, const Rect& rect) {
    bounds = rect;
    const bool column = isColumn();
    const float x0 = rect.x + paddingLeft, y0 = rect.y + paddingTop;
    const float iw = rect.w - paddingLeft - paddingRight, ih = rect.h - paddingTop - paddingBottom;
    const float mainSize = column ? ih : iw;
    const float crossSize = column ? iw : ih;

    std::vector<Slot> slots;
    slots.reserve(children.size());
    float used = 0, totalFlex = 0;
    // A row offers a flexible child of no fixed width only what the others leave: text that wraps, measured
    // against the whole row, would take all of it and push its neighbours out.
    std::vector<size_t> measureLast;
    for (auto& c : children) {
        if (!c->visible) continue;
        const float fixed = column ? c->height : c->width;
        float base = fixed;
        if (fixed < 0 && !column && c->flex > 0) {
            // This is the index the slot gets from the push_back below; hidden children have no
            // slot, so indices into children would not match.
            measureLast.push_back(slots.size());
            base = 0;
        } else if (fixed < 0) {
            const Size s = c->measure(r, iw, ih);
            base = column ? s.h : s.w;
        }
        used += base + (column ? c->marginTop + c->marginBottom : c->marginLeft + c->marginRight);
        if (c->flex > 0) totalFlex += c->flex;
        slots.push_back({c.get(), base});
    }
    if (slots.size() > 1) used += static_cast<float>(slots.size() - 1) * gap;
    // Deferred children still have size 0 here, so they neither shrink nor count towards the
    // excess.
    if (!column && used > mainSize) used -= shrinkToFit(slots, used - mainSize);
    const float leftOver = std::max(mainSize - used, 0.0f);
    for (size_t i : measureLast) {
        slots[i].size = std::min(slots[i].w->measure(r, leftOver, ih).w, leftOver);
        used += slots[i].size;
    }
    const float freeSpace = std::max(mainSize - used, 0.0f);
    // Shares come on top of the base size: with 120 free and flex 1 and 2, the children grow by 40
    // and 80.
    if (totalFlex > 0)
        for (auto& s : slots)
            if (s.w->flex > 0) s.size += s.w->flex / totalFlex * freeSpace;

    float cursor = column ? y0 : x0;
    for (auto& s : slots) {
        Widget* c = s.w;
        cursor += column ? c->marginTop : c->marginLeft;
        const float available = crossSize - (column ? c->marginLeft + c->marginRight : c->marginTop + c->marginBottom);
        const float fixedCross = column ? c->width : c->height;
        float extent;
        if (fixedCross >= 0) {
            extent = std::min(fixedCross, available);
        } else if (crossAlign == Stretch) {
            extent = available;
        } else {
            // A row child is as tall as its content at the width it was given.
            const Size m = c->measure(r, column ? iw : s.size, ih);
            extent = std::min(column ? m.w : m.h, available);
        }
        float crossPos = column ? x0 + c->marginLeft : y0 + c->marginTop;
        // With 100 available and an extent of 40, Center shifts by 30 and End by 60; Start and
        // Stretch add nothing.
        if (crossAlign == Center) crossPos += (available - extent) / 2;
        else if (crossAlign == End) crossPos += available - extent;
        if (column) c->layout(r, Rect{crossPos, cursor, extent, s.size});
        else c->layout(r, Rect{cursor, crossPos, s.size, extent});
        // The gap added after the last child has no effect, since cursor is not read again.
        cursor += s.size + (column ? c->marginBottom : c->marginRight) + gap;
    }
}

std::unique_ptr<Box> makeBox() { return std::make_unique<Box>(); }

// The parent takes ownership; the returned pointer is for setting up the box.
Box* addBox(Widget& parent) { return static_cast<Box*>(parent.addChild(makeBox())); }

Box* addRow(Widget& parent, float gap) {
    Box* row = addBox(parent);
    row->direction = Box::Row;
    row->gap = gap;
    // Replaces the default Stretch, so children without a fixed height keep their content height.
    row->crossAlign = Box::Center;
    return row;
}

} // namespace lumo
