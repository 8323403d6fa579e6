#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumo {

// A rectangle of whole device pixels, rows counted from the top: [x0, x1) x [y0, y1).
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int64_t area() const { return empty() ? 0 : static_cast<int64_t>(x1 - x0) * (y1 - y0); }
    PixelRect intersect(const PixelRect& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    PixelRect unite(const PixelRect& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    bool intersects(const PixelRect& o) const { return !intersect(o).empty(); }
    bool operator==(const PixelRect&) const = default;
};

// The parts of a frame that must be drawn again, kept as a few rectangles: a rectangle that touches or nearly
// touches another merges with it, and past kMaxRects they all become their bounding box. Each merge only grows the
// region, so it always covers everything added.
class DamageRegion final {
public:
    static constexpr int kMaxRects = 8;
    // Rectangles this close merge: drawing a little more costs less than another pass over the frame's primitives.
    static constexpr int kMergeSlack = 16;

    void add(const PixelRect& r);
    void clear() { rects_.clear(); }
    bool empty() const { return rects_.empty(); }
    const std::vector<PixelRect>& rects() const { return rects_; }
    int64_t area() const;
    PixelRect bounds() const;

private:
    std::vector<PixelRect> rects_;
};

} // namespace lumo
