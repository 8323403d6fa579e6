/*
 * Lets a row be picked up, follows the pointer with it and reports where it was dropped. Layout
 * records the resting place of each visible row, and the mouse handlers compare the pointer with
 * those records to set the drag and drop indices. Painting reads the same state for the row
 * highlights and the drop marker.
 */
#include "lumo/controls/ReorderableList.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <cmath>

namespace lumo {

namespace {
constexpr float kDragThreshold = 4;

// Works down the whole subtree, so a button inside a passive row still takes its own clicks. The
// flag is never set back here.
void makePassive(Widget& w) {
    if (!w.focusable && w.tooltip.empty()) w.hitTestable = false;
    for (auto& c : w.children) makePassive(*c);
}

void shiftDown(Widget& w, float dy) {
    w.bounds.y += dy;
    for (auto& c : w.children) shiftDown(*c, dy);
}
} // namespace

ReorderableList::ReorderableList() {
    direction = Column;
    gap = 6;
    crossAlign = Stretch;
}

ReorderableList::~ReorderableList() = default;

// The drag indices, and those given to onReorder, count visible children only: with the second of
// three hidden, the third is row 1.
std::vector<Widget*> ReorderableList::rows() const {
    std::vector<Widget*> out;
    for (auto& c : children)
        if (c->visible) out.push_back(c.get());
    return out;
}

void ReorderableList::layout(Renderer& r, const Rect& rect) {
    const auto visibleRows = rows();
    if (passiveRows)
        for (Widget* row : visibleRows) makePassive(*row);
    Box::layout(r, rect);
    // Recorded before the dragged row is shifted, so drop targets stay put while it moves.
    rowRects.clear();
    for (Widget* row : visibleRows) rowRects.push_back(row->bounds);
    if (dragging && dragIndex >= 0 && dragIndex < static_cast<int>(rowRects.size()))
        shiftDown(*visibleRows[static_cast<size_t>(dragIndex)], dragDy);
}

int ReorderableList::rowAt(float py) const {
    // Both edges count as inside; where two rows touch, the upper one wins.
    for (size_t i = 0; i < rowRects.size(); ++i)
        if (py >= rowRects[i].y && py <= rowRects[i].bottom()) return static_cast<int>(i);
    return -1;
}

bool ReorderableList::onMouseDown(float, float py, int button, bool, bool) {
    if (button != 0) return false;
    dragIndex = rowAt(py);
    dropIndex = dragIndex;
    pressY = py;
    dragging = false;
    dragDy = 0;
    return dragIndex >= 0;
}

void ReorderableList::onMouseDrag(float, float py) {
    if (dragIndex < 0) return;
    // The threshold applies only until the drag starts; moving back near the press point does not
    // end it.
    if (!dragging && std::fabs(py - pressY) < kDragThreshold) return;
    dragging = true;
    dragDy = py - pressY;
    dropIndex = rowAt(py);
    if (dropIndex >= 0 || rowRects.empty()) return;
    if (py < rowRects.front().y) {
        dropIndex = 0;
        return;
    }
    // Between two rows the nearer one is meant; only past the last row does the drop go to the end.
    dropIndex = static_cast<int>(rowRects.size()) - 1;
    // With rows at 0 to 30 and 36 to 66, a pointer at 33 is 3 from both and picks the upper; at 34
    // it picks the lower.
    for (size_t i = 0; i + 1 < rowRects.size(); ++i) {
        if (py > rowRects[i].bottom() && py < rowRects[i + 1].y) {
            const bool nearerUpper = py - rowRects[i].bottom() <= rowRects[i + 1].y - py;
            dropIndex = static_cast<int>(nearerUpper ? i : i + 1);
            break;
        }
    }
}

void ReorderableList::resetDrag() {
    dragIndex = dropIndex = -1;
    dragging = false;
    dragDy = 0;
}

bool ReorderableList::onMouseUp(float, float, int) {
    // A plain click, or a drop on the row's own place, reports nothing.
    const bool report = dragging && dropIndex >= 0 && dropIndex != dragIndex;
    const int from = dragIndex, to = dropIndex;
    // Reset first: the owner may rebuild or destroy the list inside the callback.
    resetDrag();
    if (report && onReorder) onReorder(from, to);
    return true;
}

void ReorderableList::paint(Renderer& r, const Theme& theme) {
    const float radius = theme.metricOr("radius", 12) * 0.5f;
    const Color base = theme.colorOr("text", 0xFFF2E5E2);
    const auto visibleRows = rows();
    const int n = static_cast<int>(visibleRows.size());
    for (int i = 0; i < n; ++i) {
        const Widget* row = visibleRows[static_cast<size_t>(i)];
        int a = 0;
        if (dragging && i == dragIndex) a = 44;
        else if (hoverHighlight && !dragging && row->containsHovered()) a = 26;
        else if (stripes && i % 2 == 1) a = 10;
        if (a == 0) continue;
        const Rect& b = row->bounds;
        const Color c = withAlpha(base, static_cast<uint8_t>(a));
        r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, radius, c, c);
    }
    if (!dragging || dropIndex == dragIndex || dropIndex < 0 || dropIndex >= n ||
        dropIndex >= static_cast<int>(rowRects.size()))
        return;
    const Rect& t = rowRects[static_cast<size_t>(dropIndex)];
    // Dragging row 0 to 2 moves rows 1 and 2 up, so the row lands below row 2 and the marker goes
    // there. Dragging upwards puts it above the target.
    const float ly = dragIndex > dropIndex ? t.y - gap / 2 : t.bottom() + gap / 2;
    const Color a = theme.colorOr("accent", 0xFFCD7E60);
    r.fillRoundedRect(t.x + t.w / 2, ly, t.w, 3, 1.5f, a, a);
}

std::unique_ptr<ReorderableList> makeReorderableList() { return std::make_unique<ReorderableList>(); }

} // namespace lumo
