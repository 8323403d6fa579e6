/*
 * Collects changed rectangles and keeps the list short by merging each newcomer with its
 * neighbours, or all of them when too many stay apart.
 */
#include "lumo/gl/DamageRegion.h"

namespace lumo {

void DamageRegion::add(const PixelRect& r) {
    if (r.empty()) return;
    PixelRect grown = r;
    // Whatever the new rectangle reaches (with the slack) joins it; the union may reach further, so look again.
    for (bool merged = true; merged;) {
        merged = false;
        const PixelRect reach{grown.x0 - kMergeSlack, grown.y0 - kMergeSlack, grown.x1 + kMergeSlack,
                              grown.y1 + kMergeSlack};
        for (size_t i = 0; i < rects_.size(); ++i) {
            if (!rects_[i].intersects(reach)) continue;
            grown = grown.unite(rects_[i]);
            // The order of the list carries no meaning, so the last entry fills the hole.
            rects_[i] = rects_.back();
            rects_.pop_back();
            merged = true;
            break;
        }
    }
    rects_.push_back(grown);
    if (static_cast<int>(rects_.size()) > kMaxRects) {
        const PixelRect all = bounds();
        rects_.assign(1, all);
    }
}

// add leaves no two stored rectangles overlapping, so the plain sum counts no pixel twice.
int64_t DamageRegion::area() const {
    int64_t sum = 0;
    for (const PixelRect& r : rects_) sum += r.area();
    return sum;
}

PixelRect DamageRegion::bounds() const {
    PixelRect all;
    for (const PixelRect& r : rects_) all = all.unite(r);
    return all;
}

} // namespace lumo
