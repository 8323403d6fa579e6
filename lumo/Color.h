#pragma once

#include <cstdint>

namespace lumo {

// Packed RGBA8 with red in the lowest byte and straight alpha: as a literal it reads 0xAABBGGRR.
using Color = uint32_t;

constexpr uint8_t red(Color c) { return c & 0xff; }
constexpr uint8_t green(Color c) { return (c >> 8) & 0xff; }
constexpr uint8_t blue(Color c) { return (c >> 16) & 0xff; }
constexpr uint8_t alpha(Color c) { return (c >> 24) & 0xff; }
constexpr Color rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return static_cast<Color>(r) | (static_cast<Color>(g) << 8) | (static_cast<Color>(b) << 16) |
           (static_cast<Color>(a) << 24);
}
constexpr Color withAlpha(Color c, uint8_t a) { return (c & 0x00ffffffu) | (static_cast<Color>(a) << 24); }

// Per channel trunc(a + (b - a) * t); t is not clamped.
Color lerpColor(Color a, Color b, float t);

} // namespace lumo
