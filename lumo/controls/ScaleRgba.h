#pragma once

#include <cstdint>
#include <vector>

namespace lumo {

struct ScaledRgba {
    std::vector<uint8_t> pixels;  // RGBA, rows top to bottom; empty when nothing was made
    int width = 0, height = 0;
};

// The size a picture of w x h pixels takes to fit within maxSide on both sides, keeping its aspect ratio (to the
// nearest pixel, never below 1). A picture that already fits keeps its size.
void fitWithinSide(int w, int h, int maxSide, int* outW, int* outH);

// Shrinks an RGBA picture so neither side exceeds maxSide, each output pixel the average of the source pixels its
// box covers. Colours are weighted by alpha, so fully transparent pixels lend no colour to their neighbours. Gives
// an empty result for null pixels, a non-positive size or maxSide, or a picture that already fits (use it as is).
ScaledRgba shrinkRgbaToFit(const uint8_t* rgba, int w, int h, int maxSide);

} // namespace lumo
