/*
 * Scales a series to its own lowest and highest value and draws it as connected line segments. The
 * widget only picks its size and colour; the free function does the drawing, so other code can
 * draw a series without a widget.
 */
#include "lumo/controls/Sparkline.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumo {

namespace {

constexpr Color kAccentFallback = rgba(0x60, 0x7e, 0xcd);

} // namespace

void drawSparklineSeries(Renderer& r, const std::vector<double>& values, float x0, float w, float yBottom, float h,
                         Color colour, float thickness) {
    if (values.size() < 2) return;
    const auto [minIt, maxIt] = std::minmax_element(values.begin(), values.end());
    double lo = *minIt, hi = *maxIt;
    // A flat series would divide by zero below. Widening the range puts it at half height: for 5,
    // 5, 5 it becomes 4 to 6, and (5 - 4) / 2 is 0.5.
    if (lo >= hi) {
        lo -= 1;
        hi += 1;
    }
    const double d = std::max(static_cast<double>(values.size()) - 1, 1.0);
    auto point = [&](size_t i) {
        const float px = x0 + static_cast<float>(static_cast<double>(i) / d) * w;
        const float py = yBottom - static_cast<float>((values[i] - lo) / (hi - lo)) * h;
        return std::pair{px, py};
    };
    auto prev = point(0);
    for (size_t i = 1; i < values.size(); ++i) {
        const auto next = point(i);
        r.drawLine(prev.first, prev.second, next.first, next.second, colour, thickness, 1.0f);
        prev = next;
    }
}

Sparkline::Sparkline() { hitTestable = false; }
Sparkline::~Sparkline() = default;

Size Sparkline::measure(Renderer&, float availW, float) {
    float w = 60;
    // A set width is capped at the space offered; without one the widget takes all of it. The 60
    // remains only when no positive width is offered.
    if (availW > 0) w = std::min(width > 0 ? width : availW, availW);
    return {w, height > 0 ? height : 18.0f};
}

void Sparkline::paint(Renderer& r, const Theme& theme) {
    const Color c = lineColor ? *lineColor : theme.colorOr("accent", kAccentFallback);
    drawSparklineSeries(r, values, bounds.x, bounds.w, bounds.y + bounds.h, bounds.h, c, thickness);
}

} // namespace lumo
