#pragma once

#include "lumo/Box.h"

#include <functional>
#include <memory>
#include <vector>

namespace lumo {

// A column of arbitrary rows that the user reorders by dragging a row vertically. The list never reorders its
// children itself: it reports the move and the owner reorders its data and rebuilds.
class ReorderableList : public Box {
public:
    ReorderableList();
    ~ReorderableList() override;

    bool stripes = true;
    bool hoverHighlight = true;
    // Passive parts of rows (not focusable, no tooltip) stop taking hits, so a press on them starts a drag.
    bool passiveRows = true;
    // `to` is the index the row should end up at in the row order.
    std::function<void(int from, int to)> onReorder;
    std::vector<Rect> rowRects;
    int dragIndex = -1;
    int dropIndex = -1;
    float pressY = 0;
    float dragDy = 0;
    // Set once the pointer moved 4 pixels.
    bool dragging = false;

    void layout(Renderer& r, const Rect& rect) override;
    void paint(Renderer& r, const Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;

private:
    std::vector<Widget*> rows() const;
    int rowAt(float py) const;
    void resetDrag();
};

std::unique_ptr<ReorderableList> makeReorderableList();

} // namespace lumo
