#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <memory>
#include <vector>

namespace ovrin {

// Child panes side by side (orientation 0) or stacked (1), with draggable dividers between neighbours. Each pane
// has a relative share and a minimum size. Shares are reported and kept as fractions of their sum, so an owner can
// store them and hand them back with setShares after a restart.
class SplitLayout : public lumo::Widget {
public:
    ~SplitLayout() override;

    int orientation = 0;
    float dividerWidth = 6;
    // Called with all shares when a divider drag ends.
    std::function<void(const std::vector<float>&)> onRatiosChanged;
    std::vector<float> shares;
    std::vector<float> minSizes;
    // From the last layout: one size per visible pane, the visible child indices, the divider after each pane.
    std::vector<float> paneSizes;
    std::vector<int> visiblePanes;
    std::vector<lumo::Rect> dividers;
    int dragIndex = -1;
    float dragStart = 0;
    std::vector<float> sizesAtDragStart;

    lumo::Widget* addPane(std::unique_ptr<lumo::Widget> pane, float share, float minSize);
    // Stored shares from an earlier run: each is clamped into (0, 1) so a bad value cannot collapse a pane.
    void setShares(const std::vector<float>& stored);
    // A length in pixels for the first pane, kept from an earlier run; the next layout that shows it turns it into
    // shares (within the panes' minimum sizes), so later resizes of the window scale it like any split.
    void setLeadingSize(float pixels) { pendingLeadingSize_ = pixels; }

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void layout(lumo::Renderer& r, const lumo::Rect& rect) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;
    int cursor() override;

    // The lengths of n panes sharing `total` with dividers of width `gap` between them.
    static std::vector<float> divide(float total, const std::vector<float>& shares, const std::vector<float>& minimums,
                                     float gap);

private:
    bool stacked() const { return orientation == 1; }
    void normaliseShares();
    void applyLeadingSize(float total);

    float pendingLeadingSize_ = 0;
};

} // namespace ovrin
