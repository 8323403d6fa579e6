/*
 * Divides a length among visible panes by relative share while respecting their minimum sizes, and
 * lets the user move the dividers. Layout calls divide and records the resulting sizes, pane
 * indices and divider rectangles, which the mouse handlers and paint then use. A drag changes only
 * the shares, so the panes move at the next layout. Shares and minimums are indexed by child,
 * while the recorded sizes are indexed by visible pane; visiblePanes translates between the two.
 */
#include "lumo/controls/SplitLayout.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ovrin {

namespace {
// A restored share never reaches 0 or 1: the pane it belongs to, and its neighbours, stay visible.
constexpr float kMinStoredShare = 0.01f;
constexpr float kMaxStoredShare = 0.99f;
} // namespace

SplitLayout::~SplitLayout() = default;

lumo::Widget* SplitLayout::addPane(std::unique_ptr<lumo::Widget> pane, float share, float minSize) {
    // The comparison also turns NaN into 0, which std::max would not do reliably.
    shares.push_back(share > 0 ? share : 0.0f);
    minSizes.push_back(minSize > 0 ? minSize : 0.0f);
    return addChild(std::move(pane));
}

void SplitLayout::setShares(const std::vector<float>& stored) {
    // The list may differ in length from the children; the next layout drops surplus shares and
    // gives missing ones the value 1.
    shares.clear();
    // NaN would pass through the clamp unchanged and spoil each later sum, so non-finite values
    // become 0.5.
    for (float s : stored) shares.push_back(std::isfinite(s) ? std::clamp(s, kMinStoredShare, kMaxStoredShare) : 0.5f);
}

lumo::Size SplitLayout::measure(lumo::Renderer&, float availW, float availH) { return {availW, availH}; }

// Repeatedly splits the free length by share and fixes panes that fall below their minimum, until
// the rest fit. With 600 available, shares 1, 1, 2 and minimums 200, 0, 0, the first pane would
// get 150, so it is fixed at 200; the other two then share 400 as 133.3 and 266.7.
std::vector<float> SplitLayout::divide(float total, const std::vector<float>& s, const std::vector<float>& m,
                                       float gap) {
    const size_t n = s.size();
    std::vector<float> out(n, 0.0f);
    if (n == 0) return out;
    const float available = std::max(total - static_cast<float>(n - 1) * gap, 0.0f);
    std::vector<float> share(n), minimum(n);
    for (size_t i = 0; i < n; ++i) {
        share[i] = std::max(s[i], 0.0f);
        minimum[i] = i < m.size() ? std::max(m[i], 0.0f) : 0.0f;
    }
    const float minSum = std::accumulate(minimum.begin(), minimum.end(), 0.0f);
    // When the minimums do not fit they shrink in proportion: 200 and 100 in a length of 150
    // become 100 and 50.
    if (minSum >= available) {
        for (size_t i = 0; i < n; ++i) out[i] = minSum > 0 ? minimum[i] * (available / minSum) : 0.0f;
        return out;
    }
    std::vector<bool> isFree(n, true);
    float remaining = available;
    // A pass either returns or fixes at least one pane, so the loop ends.
    while (true) {
        float S = 0, freeMin = 0;
        size_t freeCount = 0;
        for (size_t i = 0; i < n; ++i)
            if (isFree[i]) {
                S += share[i];
                freeMin += minimum[i];
                ++freeCount;
            }
        if (freeCount == 0) return out;
        // Free panes without any share get their minimum plus an equal part of the rest: 300 left
        // with minimums 50 and 100 gives 125 and 175.
        if (S <= 0) {
            const float extra = std::max(remaining - freeMin, 0.0f) / static_cast<float>(freeCount);
            for (size_t i = 0; i < n; ++i)
                if (isFree[i]) out[i] = minimum[i] + extra;
            return out;
        }
        bool fixedAny = false;
        // Panes in one pass are judged against the same length, so the result does not depend on
        // their order.
        const float passRemaining = remaining;
        for (size_t i = 0; i < n; ++i) {
            if (!isFree[i] || share[i] / S * passRemaining >= minimum[i]) continue;
            isFree[i] = false;
            out[i] = minimum[i];
            remaining -= minimum[i];
            fixedAny = true;
        }
        if (!fixedAny) {
            for (size_t i = 0; i < n; ++i)
                if (isFree[i]) out[i] = share[i] / S * remaining;
            return out;
        }
    }
}

void SplitLayout::layout(lumo::Renderer& r, const lumo::Rect& rect) {
    bounds = rect;
    dividers.clear();
    visiblePanes.clear();
    paneSizes.clear();
    // Brings both lists to the number of children before they are indexed by child below.
    shares.resize(children.size(), 1.0f);
    minSizes.resize(children.size(), 0.0f);
    std::vector<float> s, m;
    for (size_t i = 0; i < children.size(); ++i) {
        if (!children[i]->visible) {
            children[i]->layout(r, lumo::Rect{rect.x, rect.y, 0, 0});
            continue;
        }
        visiblePanes.push_back(static_cast<int>(i));
        s.push_back(shares[i]);
        m.push_back(minSizes[i]);
    }
    if (visiblePanes.empty()) return;
    // A leading size stays pending until the first pane is visible beside another one.
    if (pendingLeadingSize_ > 0 && visiblePanes.size() >= 2 && visiblePanes.front() == 0) {
        applyLeadingSize(stacked() ? rect.h : rect.w);
        // s was copied before applyLeadingSize rewrote the shares, so it must be read again.
        for (size_t k = 0; k < visiblePanes.size(); ++k) s[k] = shares[static_cast<size_t>(visiblePanes[k])];
    }
    paneSizes = divide(stacked() ? rect.h : rect.w, s, m, dividerWidth);
    float cursor = stacked() ? rect.y : rect.x;
    for (size_t k = 0; k < visiblePanes.size(); ++k) {
        lumo::Widget& pane = *children[static_cast<size_t>(visiblePanes[k])];
        const float size = paneSizes[k];
        if (stacked()) pane.layout(r, lumo::Rect{rect.x, cursor, rect.w, size});
        else pane.layout(r, lumo::Rect{cursor, rect.y, size, rect.h});
        cursor += size;
        // No divider follows the last pane, so divider k always lies between visible panes k and k
        // + 1, as the drag code assumes.
        if (k + 1 == visiblePanes.size()) break;
        dividers.push_back(stacked() ? lumo::Rect{rect.x, cursor, rect.w, dividerWidth}
                                     : lumo::Rect{cursor, rect.y, dividerWidth, rect.h});
        cursor += dividerWidth;
    }
}

bool SplitLayout::onMouseDown(float x, float y, int button, bool, bool) {
    if (button != 0) return false;
    for (size_t i = 0; i < dividers.size(); ++i) {
        if (!dividers[i].contains(x, y)) continue;
        dragIndex = static_cast<int>(i);
        dragStart = stacked() ? y : x;
        // The drag is computed from this snapshot and the total pointer movement, so layouts
        // during the drag add no rounding drift.
        sizesAtDragStart = paneSizes;
        return true;
    }
    return false;
}

void SplitLayout::onMouseDrag(float x, float y) {
    if (dragIndex < 0) return;
    const size_t k = static_cast<size_t>(dragIndex);
    // Panes may have been hidden since the drag began, leaving no pair at this divider.
    if (visiblePanes.size() < k + 2 || sizesAtDragStart.size() < k + 2) return;
    const float position = stacked() ? y : x;
    const float a = sizesAtDragStart[k];
    const float pair = a + sizesAtDragStart[k + 1];
    const size_t left = static_cast<size_t>(visiblePanes[k]), right = static_cast<size_t>(visiblePanes[k + 1]);
    // The pair keeps its combined length: 300 with minimums 100 and 80 lets the left pane range
    // from 100 to 220. If both minimums do not fit, they are ignored.
    float smallest = minSizes[left], largest = pair - minSizes[right];
    if (largest < smallest) {
        smallest = 0;
        largest = pair;
    }
    const float size = std::clamp(a + (position - dragStart), smallest, largest);

    // Shares become lengths for the moment: every visible pane keeps its start size, the pair gets the new split.
    float startSum = 0, shareSum = 0;
    for (size_t j = 0; j < visiblePanes.size() && j < sizesAtDragStart.size(); ++j) {
        startSum += sizesAtDragStart[j];
        shareSum += shares[static_cast<size_t>(visiblePanes[j])];
    }
    // Brings hidden panes' shares to the same scale as the lengths. If the visible shares sum to
    // 0.8 over 400 pixels, the factor is 500 and a hidden 0.2 becomes 100, which normalising turns
    // back into 0.2.
    const float f = shareSum > 1e-6f ? startSum / shareSum : 1.0f;
    for (float& s : shares) s *= f;
    for (size_t j = 0; j < visiblePanes.size() && j < sizesAtDragStart.size(); ++j)
        shares[static_cast<size_t>(visiblePanes[j])] = sizesAtDragStart[j];
    shares[left] = size;
    shares[right] = pair - size;
    normaliseShares();
}

void SplitLayout::applyLeadingSize(float total) {
    const size_t n = visiblePanes.size();
    const float available = total - static_cast<float>(n - 1) * dividerWidth;
    // Without usable space the pending size is kept for a later layout.
    if (!(available > 0)) return;
    std::vector<float> otherShares, otherMins;
    float othersMin = 0;
    for (size_t k = 1; k < n; ++k) {
        otherShares.push_back(shares[static_cast<size_t>(visiblePanes[k])]);
        otherMins.push_back(minSizes[static_cast<size_t>(visiblePanes[k])]);
        othersMin += otherMins.back();
    }
    const float leadMin = std::min(minSizes[0], available);
    // The first pane's own minimum wins over those of the others. With 594 available and minimums
    // 100 and 200, a pending 500 is cut to 394.
    const float lead = std::clamp(pendingLeadingSize_, leadMin, std::max(available - othersMin, leadMin));
    pendingLeadingSize_ = 0;
    // The other panes share what is left as they shared the whole before, each kept at its minimum; their lengths
    // become their shares, so the next divide gives every pane exactly these lengths.
    const float oldVisible = std::accumulate(otherShares.begin(), otherShares.end(), shares[0]);
    // divide subtracts the n - 2 gaps among the other panes itself, so they are added back first.
    const std::vector<float> rest = divide(available - lead + static_cast<float>(n - 2) * dividerWidth, otherShares,
                                           otherMins, dividerWidth);
    // Hidden panes keep their weight relative to the visible ones.
    for (size_t i = 0; i < shares.size(); ++i)
        if (std::find(visiblePanes.begin(), visiblePanes.end(), static_cast<int>(i)) == visiblePanes.end())
            shares[i] = oldVisible > 0 ? shares[i] / oldVisible * available : shares[i];
    for (size_t k = 1; k < n; ++k) shares[static_cast<size_t>(visiblePanes[k])] = rest[k - 1];
    shares[0] = lead;
    normaliseShares();
}

void SplitLayout::normaliseShares() {
    // Lengths would tie stored ratios to this window's pixel size; fractions of the sum mean the same split anywhere.
    const float sum = std::accumulate(shares.begin(), shares.end(), 0.0f);
    // With no positive sum the shares stay as they are, and divide splits the space evenly above
    // the minimums.
    if (!(sum > 0)) return;
    for (float& s : shares) s /= sum;
}

bool SplitLayout::onMouseUp(float, float, int) {
    if (dragIndex < 0) return false;
    // Ends the drag before notifying, so the callback already sees the layout idle.
    dragIndex = -1;
    if (onRatiosChanged) onRatiosChanged(shares);
    return true;
}

void SplitLayout::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    for (size_t i = 0; i < dividers.size(); ++i) {
        const lumo::Rect& d = dividers[i];
        const lumo::Color c = static_cast<int>(i) == dragIndex ? theme.colorOr("accent", 0xffcd7e60)
                                                                : theme.colorOr("border", 0xff5c4946);
        // The visible line is one pixel thick, centred in the wider strip that accepts the mouse.
        if (stacked()) r.fillRect(d.x, d.y + d.h / 2 - 0.5f, d.w, 1, c);
        else r.fillRect(d.x + d.w / 2 - 0.5f, d.y, 1, d.h, c);
    }
}

int SplitLayout::cursor() { return stacked() ? 2 : 1; }

} // namespace ovrin
