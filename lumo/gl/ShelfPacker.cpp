#include "lumo/gl/ShelfPacker.h"

#include <algorithm>

namespace lumo {

void ShelfPacker::reset(int width, int height) {
    shelves_.clear();
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    nextY_ = 0;
}

void ShelfPacker::grow(int width, int height) {
    width_ = std::max(width_, width);
    height_ = std::max(height_, height);
}

bool ShelfPacker::pack(int w, int h, int* x, int* y) {
    if (w <= 0 || h <= 0 || w > width_) return false;
    Shelf* best = nullptr;
    for (Shelf& s : shelves_) {
        if (s.height >= h && s.used + w <= width_ && (!best || s.height < best->height)) best = &s;
    }
    // A much taller shelf would waste its height on a small rectangle: prefer a new shelf while there is room.
    const bool closeFit = best && best->height <= h + h / 4 + 2;
    if (!closeFit && nextY_ + h <= height_) {
        shelves_.push_back({nextY_, h, 0});
        nextY_ += h;
        best = &shelves_.back();
    }
    if (!best) return false;
    *x = best->used;
    *y = best->y;
    best->used += w;
    return true;
}

} // namespace lumo
