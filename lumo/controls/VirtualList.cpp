/*
 * Scrolls, selects and paints rows of one fixed height, drawing only those in view. Subclasses
 * supply the row count and row painting, and may add a fixed header or take over row clicks. Input
 * handlers change `scroll`, in pixels, and the selection: a set of rows, the current row
 * `selected`, and `rangeAnchor`, where ranges start. paint() clamps `scroll` again, because rows
 * or bounds may have changed since the last input.
 */
#include "lumo/controls/VirtualList.h"

#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {
constexpr float kLane = 12;
constexpr float kMinThumb = 28;
} // namespace

VirtualList::VirtualList() {
    focusable = true;
    hitTestable = true;
}

VirtualList::~VirtualList() = default;

// A height of 0 switches the header off for both painting and clicks.
float VirtualList::headerHeight() { return 0; }
void VirtualList::paintHeader(Renderer&, const Theme&, const Rect&) {}
void VirtualList::onHeaderClick(float) {}
// Returning true takes over the click and leaves the selection as it was.
bool VirtualList::onRowActivated(int, float, bool) { return false; }

float VirtualList::viewHeight() { return bounds.h - headerHeight(); }
float VirtualList::contentHeight() { return static_cast<float>(rowCount()) * rowHeight; }
float VirtualList::maxScroll() { return std::max(contentHeight() - viewHeight(), 0.0f); }

float VirtualList::thumbLength() {
    const float viewH = viewHeight(), content = contentHeight();
    // The thumb's share of the track equals the view's share of the content: a 200 px view of 1000
    // px gives 40. For 4000 px it would be 10, so the minimum of 28 applies.
    return content > 0 ? std::max(viewH * viewH / content, kMinThumb) : kMinThumb;
}

void VirtualList::selectSingle(int row) {
    selection = {row};
    selected = rangeAnchor = row;
    if (onSelectionChanged) onSelectionChanged(row);
}

void VirtualList::selectRange(int row) {
    // The anchor stays put across range selections: from anchor 3, extending to 6 selects 3 to 6,
    // and then extending to 1 selects 1 to 3.
    if (rangeAnchor < 0) rangeAnchor = row;
    selection.clear();
    for (int i = std::min(rangeAnchor, row); i <= std::max(rangeAnchor, row); ++i) selection.insert(i);
    selected = row;
    if (onSelectionChanged) onSelectionChanged(row);
}

void VirtualList::moveSelection(int delta, bool shift) {
    const int n = rowCount();
    if (n <= 0) return;
    // With nothing selected, moving up starts at the last row and moving down at the first. The
    // clamp below also pulls back a selection left beyond a list that has shrunk.
    int target = selected < 0 ? (delta < 0 ? n - 1 : 0) : selected + delta;
    target = std::clamp(target, 0, n - 1);
    if (shift && multiSelect) selectRange(target);
    else selectSingle(target);
    const float top = static_cast<float>(target) * rowHeight;
    // Scrolls just far enough to show the row. With 20 px rows, a 100 px view and scroll 0, row 7
    // ends at 160, so scroll becomes 60.
    if (scroll > top) scroll = top;
    if (top + rowHeight > scroll + viewHeight()) scroll = top + rowHeight - viewHeight();
    scroll = std::clamp(scroll, 0.0f, maxScroll());
}

void VirtualList::dragScrollTo(float y) {
    const float viewH = viewHeight();
    const float thumb = std::max(viewH * viewH / std::max(contentHeight(), 1.0f), kMinThumb);
    const float travel = viewH - thumb;
    // Centres the thumb on the pointer, the inverse of paintScrollbar(). With a 200 px view of
    // 1000 px, the thumb is 40 and travels 160; a pointer 100 px below the header gives 0.5, hence
    // scroll 400.
    float t = travel > 0 ? (y - (bounds.y + headerHeight()) - thumb / 2) / travel : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    scroll = std::clamp(maxScroll() * t, 0.0f, maxScroll());
}

bool VirtualList::onMouseDown(float x, float y, int, bool shift, bool ctrl) {
    const float x0 = bounds.x, y0 = bounds.y, headerH = headerHeight();
    // Checked before the header, so the lane's top corner scrolls too.
    if (contentHeight() > viewHeight() && x >= x0 + bounds.w - kLane) {
        draggingScrollbar = true;
        dragScrollTo(y);
        return true;
    }
    if (headerH > 0 && y < y0 + headerH) {
        onHeaderClick(x - x0);
        return true;
    }
    if (y < y0 + headerH || y > y0 + bounds.h) return true;
    const float rowF = std::trunc((y - (y0 + headerH) + scroll) / rowHeight);
    // Checked as a float before the cast, since converting NaN or an out-of-range value to int is
    // undefined. A zero rowHeight yields infinity or NaN and is rejected here.
    if (!(rowF >= 0) || rowF >= static_cast<float>(rowCount())) return true;
    const int row = static_cast<int>(rowF);
    if (onRowActivated(row, x - x0, shift)) return true;
    if (!multiSelect) {
        selectSingle(row);
    } else if (shift) {
        selectRange(row);
    } else if (ctrl) {
        // erase() returning 0 means the row was not selected, so it is added. The row becomes
        // current and the new anchor either way.
        if (!selection.erase(row)) selection.insert(row);
        selected = rangeAnchor = row;
        if (onSelectionChanged) onSelectionChanged(row);
    } else {
        selectSingle(row);
    }
    return true;
}

bool VirtualList::onMouseUp(float, float, int) {
    draggingScrollbar = false;
    return false;
}

void VirtualList::onMouseDrag(float, float y) {
    if (draggingScrollbar) dragScrollTo(y);
}

bool VirtualList::onWheel(float, float dy) {
    // Three rows per wheel unit; positive values move towards the top.
    scroll = std::clamp(scroll - dy * 3 * rowHeight, 0.0f, maxScroll());
    return true;
}

bool VirtualList::onKey(int key, bool shift, bool ctrl, bool) {
    if (key == KeyUp) {
        moveSelection(-1, shift);
        return true;
    }
    if (key == KeyDown) {
        moveSelection(1, shift);
        return true;
    }
    if (key == KeySelectAll && ctrl && multiSelect) {
        const int n = rowCount();
        selection.clear();
        // An empty list clears the selection without notifying.
        if (n <= 0) return true;
        for (int i = 0; i < n; ++i) selection.insert(selection.end(), i);
        selected = n - 1;
        if (onSelectionChanged) onSelectionChanged(n - 1);
        return true;
    }
    return false;
}

void VirtualList::paint(Renderer& r, const Theme& theme) {
    const float x = bounds.x, y = bounds.y, w = bounds.w, h = bounds.h;
    const float radius = theme.metricOr("radius", 8) * 0.6f;
    r.fillRoundedRect(x + w / 2, y + h / 2, w, h, radius, theme.colorOr("surfaceAlt", 0xFF302220),
                      theme.colorOr("surface", 0xFF3E2B28));
    const float headerH = headerHeight();
    if (headerH > 0) paintHeader(r, theme, Rect{x, y, w - kLane, headerH});
    scroll = std::clamp(scroll, 0.0f, maxScroll());
    if (scrollToEnd) {
        // A one-shot request, resolved here where the current row count and bounds are known.
        scroll = maxScroll();
        scrollToEnd = false;
    }
    const float viewH = h - headerH;
    const Rect viewport{x, y + headerH, w - kLane, viewH};
    r.pushClip(viewport);
    const int n = rowCount();
    if (rowHeight > 0) {
        const int first = std::max(static_cast<int>(scroll / rowHeight), 0);
        // The extra row covers one cut off at the bottom: 20 px rows, scroll 30 and a 100 px view
        // paint rows 1 to 6. The clip trims the partial rows at both ends.
        const int last = std::min(n, static_cast<int>((scroll + viewH) / rowHeight) + 1);
        const Color accent = theme.colorOr("accent", 0xFFCD7E60);
        for (int i = first; i < last; ++i) {
            const float rowY = y + headerH + static_cast<float>(i) * rowHeight - scroll;
            paintRow(r, theme, i, Rect{x, rowY, w - kLane, rowHeight}, selection.count(i) > 0, false);
            // Several rows may be filled as selected, so lines mark the current one.
            if (multiSelect && i == selected) {
                r.fillRect(x, rowY, w - kLane, 1, accent);
                r.fillRect(x, rowY + rowHeight - 1, w - kLane, 1, accent);
            }
        }
    }
    r.popClip();
    paintScrollbar(r, theme, viewport);
}

void VirtualList::paintScrollbar(Renderer& r, const Theme& theme, const Rect& viewport) {
    const float viewH = viewport.h, content = contentHeight();
    if (content <= viewH) return;
    const float thumb = std::max(viewH * viewH / content, kMinThumb);
    // The early return guarantees a positive divisor. At 1 the thumb's lower edge meets the
    // viewport's.
    const float t = scroll / (content - viewH);
    const Color c = theme.colorOr("textDim", 0xFFA0908C);
    r.fillRoundedRect(bounds.x + bounds.w - 6, viewport.y + (viewH - thumb) * t + thumb / 2, 6, thumb, 3, c, c);
}

} // namespace lumo
