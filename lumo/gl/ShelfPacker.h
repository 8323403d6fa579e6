#pragma once

#include <vector>

namespace lumo {

// Places rectangles on horizontal shelves inside a square-ish area. Glyphs of one size have similar heights, so a
// shelf per height band wastes little and placing is a short scan, with no per-rectangle bookkeeping.
class ShelfPacker final {
public:
    ShelfPacker(int width, int height) { reset(width, height); }

    // Forgets every placement.
    void reset(int width, int height);
    // Enlarges the area while keeping every placement; open shelves gain the new width.
    void grow(int width, int height);
    // Finds room for w x h; false when the area is full (x and y are then untouched).
    bool pack(int w, int h, int* x, int* y);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Shelf {
        int y, height, used;
    };

    std::vector<Shelf> shelves_;
    int width_ = 0, height_ = 0, nextY_ = 0;
};

} // namespace lumo
