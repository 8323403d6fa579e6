/*
 * Plain float value types whose equality is exact, member by member.
 */
#pragma once

#include <cstdint>

namespace lumo {

// Logical pixels, origin top-left, y down.
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;

    // Right and bottom edges are excluded, so adjoining rectangles never both claim a shared edge.
    bool contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    float right() const { return x + w; }
    float bottom() const { return y + h; }
    bool operator==(const Rect&) const = default;
};

struct Size {
    float w = 0, h = 0;
    bool operator==(const Size&) const = default;
};

} // namespace lumo
