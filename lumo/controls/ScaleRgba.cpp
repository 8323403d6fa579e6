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
    const int ow = out.width, oh = out.height;
    out.pixels.resize(static_cast<size_t>(ow) * oh * 4);

    std::vector<int> colFirst(ow), colLast(ow);
    for (int x = 0; x < ow; ++x) boxSpan(x, w, ow, &colFirst[x], &colLast[x]);

    // Separable: each source row is read once and reduced across its columns (colours weighted by alpha); the
    // reduced row is added into the output rows whose boxes hold it. Boxes of neighbouring rows share at most their
    // boundary row, so two output rows are ever open at once.
    std::vector<uint64_t> reduced(static_cast<size_t>(ow) * 4);
    std::vector<uint64_t> open[2] = {std::vector<uint64_t>(reduced.size()), std::vector<uint64_t>(reduced.size())};
    auto finish = [&](int y, std::vector<uint64_t>& sums) {
        int y0 = 0, y1 = 0;
        boxSpan(y, h, oh, &y0, &y1);
        const uint64_t rows = static_cast<uint64_t>(y1 - y0);
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * ow * 4;
        // One floating division per pixel: four integer ones per pixel cost more than all the summing.
        for (int x = 0; x < ow; ++x) {
            const uint64_t* s = &sums[static_cast<size_t>(x) * 4];
            const double count = static_cast<double>(rows * static_cast<uint64_t>(colLast[x] - colFirst[x]));
            const double a = static_cast<double>(s[3]);
            const double perAlpha = a > 0 ? 1.0 / a : 0.0;
            for (int c = 0; c < 3; ++c) {
                dst[x * 4 + c] = static_cast<uint8_t>(static_cast<double>(s[c]) * perAlpha + 0.5);
            }
            dst[x * 4 + 3] = static_cast<uint8_t>(a / count + 0.5);
        }
        std::fill(sums.begin(), sums.end(), 0);
    };

    int y = 0;  // the lowest output row still open
    for (int sy = 0; sy < h; ++sy) {
        const uint8_t* src = rgba + static_cast<size_t>(sy) * w * 4;
        for (int x = 0; x < ow; ++x) {
            uint64_t r = 0, g = 0, b = 0, a = 0;
            for (int sx = colFirst[x]; sx < colLast[x]; ++sx) {
                const uint8_t* p = src + static_cast<size_t>(sx) * 4;
                const uint32_t alpha = p[3];
                r += p[0] * alpha;
                g += p[1] * alpha;
                b += p[2] * alpha;
                a += alpha;
            }
            uint64_t* d = &reduced[static_cast<size_t>(x) * 4];
            d[0] = r;
            d[1] = g;
            d[2] = b;
            d[3] = a;
        }
        // Add the row to every open output row whose box holds it, closing those that end here.
        for (int k = 0; k < 2 && y + k < oh; ++k) {
            int y0 = 0, y1 = 0;
            boxSpan(y + k, h, oh, &y0, &y1);
            if (sy < y0 || sy >= y1) continue;
            std::vector<uint64_t>& sums = open[(y + k) & 1];
            for (size_t i = 0; i < reduced.size(); ++i) sums[i] += reduced[i];
        }
        while (y < oh) {
            int y0 = 0, y1 = 0;
            boxSpan(y, h, oh, &y0, &y1);
            if (y1 - 1 != sy) break;
            finish(y, open[y & 1]);
            ++y;
        }
    }
    return out;
}

} // namespace lumo
