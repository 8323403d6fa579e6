#pragma once

#include "lumo/Widget.h"

#include <vector>

namespace lumo {

// The general layout container: a row or column with gap, padding, flexible shares and cross-axis alignment.
class Box : public Widget {
public:
    enum Direction : int { Row = 0, Column = 1 };
    enum Align : int { Start = 0, Center = 1, End = 2, Stretch = 3 };

    // Any value other than Column behaves as a row.
    int direction = Column;
    float gap = 0;
    float paddingLeft = 0, paddingTop = 0, paddingRight = 0, paddingBottom = 0;
    int crossAlign = Stretch;

    ~Box() override;
    Size measure(Renderer& r, float availW, float availH) override;
    void layout(Renderer& r, const Rect& rect) override;

    void setPadding(float all) { paddingLeft = paddingTop = paddingRight = paddingBottom = all; }
    bool isColumn() const { return direction == Column; }

private:
    struct Slot {
        Widget* w;
        float size;
    };
    // Takes up to `excess` from the children that can shrink, in proportion to their sizes; returns what it took.
    float shrinkToFit(std::vector<Slot>& slots, float excess);
};

std::unique_ptr<Box> makeBox();
Box* addBox(Widget& parent);
// A row of children `gap` apart, centred across the row.
Box* addRow(Widget& parent, float gap);

} // namespace lumo
