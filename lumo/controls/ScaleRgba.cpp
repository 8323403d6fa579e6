#include "lumo/controls/ScaleRgba.h"

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {

// Source cells [first, last) of output cell i when n source cells shrink to m.
void boxSpan(int i, int n, int m, int* first, int* last) {
    *first = static_cast<int>(static_cast<int64_t>(i) * n / m);
    *last = static_cast<int>((static_cast<int64_t>(i + 1) * n + m - 1) / m);
    *last = std::clamp(*last, *first + 1, n);
}

struct Sums {
    uint64_t r = 0, g = 0, b = 0, a = 0, count = 0;
};

} // namespace

void fitWithinSide(int w, int h, int maxSide, int* outW, int* outH) {
    *outW = w;
    *outH = h;
    if (w <= 0 || h <= 0 || maxSide <= 0 || (w <= maxSide && h <= maxSide)) return;
    const double scale = std::min(static_cast<double>(maxSide) / w, static_cast<double>(maxSide) / h);
    *outW = std::clamp(static_cast<int>(std::lround(w * scale)), 1, maxSide);
    *outH = std::clamp(static_cast<int>(std::lround(h * scale)), 1, maxSide);
}

ScaledRgba shrinkRgbaToFit(const uint8_t* rgba, int w, int h, int maxSide) {
    ScaledRgba out;
    if (!rgba || w <= 0 || h <= 0 || maxSide <= 0 || (w <= maxSide && h <= maxSide)) return out;
    fitWithinSide(w, h, maxSide, &out.width, &out.height);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);

    // One output row at a time: every source row of its box is added into per-column sums, so each source pixel is
    // read once and the only extra memory is one row of sums.
    std::vector<Sums> row(static_cast<size_t>(out.width));
    std::vector<int> colFirst(out.width), colLast(out.width);
    for (int x = 0; x < out.width; ++x) boxSpan(x, w, out.width, &colFirst[x], &colLast[x]);

    for (int y = 0; y < out.height; ++y) {
        int y0 = 0, y1 = 0;
        boxSpan(y, h, out.height, &y0, &y1);
        std::fill(row.begin(), row.end(), Sums{});
        for (int sy = y0; sy < y1; ++sy) {
            const uint8_t* src = rgba + static_cast<size_t>(sy) * w * 4;
            for (int x = 0; x < out.width; ++x) {
                Sums& s = row[x];
                for (int sx = colFirst[x]; sx < colLast[x]; ++sx) {
                    const uint8_t* p = src + static_cast<size_t>(sx) * 4;
                    s.r += uint64_t{p[0]} * p[3];
                    s.g += uint64_t{p[1]} * p[3];
                    s.b += uint64_t{p[2]} * p[3];
                    s.a += p[3];
                }
                s.count += static_cast<uint64_t>(colLast[x] - colFirst[x]);
            }
        }
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.width * 4;
        for (int x = 0; x < out.width; ++x) {
            const Sums& s = row[x];
            if (s.a > 0) {
                dst[x * 4 + 0] = static_cast<uint8_t>((s.r + s.a / 2) / s.a);
                dst[x * 4 + 1] = static_cast<uint8_t>((s.g + s.a / 2) / s.a);
                dst[x * 4 + 2] = static_cast<uint8_t>((s.b + s.a / 2) / s.a);
            } else {
                dst[x * 4 + 0] = dst[x * 4 + 1] = dst[x * 4 + 2] = 0;
            }
            dst[x * 4 + 3] = static_cast<uint8_t>((s.a + s.count / 2) / s.count);
        }
    }
    return out;
}

} // namespace lumo
