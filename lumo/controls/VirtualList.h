#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <set>

namespace lumo {

// A list of long, uniform rows: the subclass gives the row count and paints one row; only visible rows are painted.
// Owns scrolling, the selection model (a current row plus a set, with Ctrl and Shift extension when multiSelect is
// on) and an optional header strip.
class VirtualList : public Widget {
public:
    VirtualList();
    ~VirtualList() override;

    float rowHeight = 26;
    // The current row (the last one clicked or reached by keys), -1 for none.
    int selected = -1;
    bool multiSelect = false;
    std::function<void(int)> onSelectionChanged;
    float scroll = 0;
    bool draggingScrollbar = false;
    // Set by an owner that follows the newest row: the next paint scrolls to the bottom.
    bool scrollToEnd = false;
    std::set<int> selection;
    int rangeAnchor = -1;

    void paint(Renderer& r, const Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;
    bool onWheel(float dx, float dy) override;
    bool onKey(int key, bool shift, bool ctrl, bool alt) override;

    virtual int rowCount() = 0;
    virtual void paintRow(Renderer& r, const Theme& theme, int index, const Rect& row, bool selected, bool flag) = 0;
    virtual float headerHeight();
    virtual void paintHeader(Renderer& r, const Theme& theme, const Rect& header);
    virtual void onHeaderClick(float localX);
    // Called on every press on a row before the selection changes; true takes the press for the subclass.
    virtual bool onRowActivated(int row, float localX, bool shift);

    void selectSingle(int row);
    void selectRange(int row);
    void moveSelection(int delta, bool shift);
    void dragScrollTo(float y);
    void paintScrollbar(Renderer& r, const Theme& theme, const Rect& viewport);

    float viewHeight();
    float contentHeight();
    float maxScroll();
    float thumbLength();
};

} // namespace lumo
