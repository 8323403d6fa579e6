/*
 * Draws rectangles, lines and text through the toolkit renderer, turning corner coordinates into
 * an origin or centre with a size, and text sizes into scales.
 */
#include "terminal/view/TerminalLumoDrawSink.h"

#include "lumo/Renderer.h"

#include <algorithm>
#include <cmath>

namespace ovrin {

namespace {
constexpr float kBaseTextSize = 13.0f;
}

void TerminalLumoDrawSink::fillRect(float x0, float y0, float x1, float y1, lumo::Color color, float radius) {
    // An empty or inverted rectangle draws nothing, so callers need not check spans that collapse
    // to zero.
    if (x1 <= x0 || y1 <= y0) return;
    if (radius > 0)
        renderer_->fillRoundedRect((x0 + x1) / 2, (y0 + y1) / 2, x1 - x0, y1 - y0, radius, color, color);
    else
        renderer_->fillRect(x0, y0, x1 - x0, y1 - y0, color);
}

void TerminalLumoDrawSink::drawLine(float x0, float y0, float x1, float y1, lumo::Color color, float thickness) {
    renderer_->fillRect(std::min(x0, x1), std::min(y0, y1) - thickness / 2, std::fabs(x1 - x0) + thickness,
                        std::fabs(y1 - y0) + thickness, color);
}

void TerminalLumoDrawSink::drawText(float x, float y, float size, lumo::Color color, std::string_view text) {
    // A string_view need not end in a NUL but the renderer takes a C string; the member's storage
    // is reused between calls.
    scratch_.assign(text);
    renderer_->drawText(x, y, (size > 0 ? size : textSize_) / kBaseTextSize, color, scratch_.c_str());
}

lumo::Size TerminalLumoDrawSink::measureText(std::string_view text) {
    scratch_.assign(text);
    return renderer_->measureText(textSize_ / kBaseTextSize, scratch_.c_str());
}

} // namespace ovrin
