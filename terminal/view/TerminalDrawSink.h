#pragma once

#include "lumo/Color.h"
#include "lumo/Geometry.h"

#include <string_view>

namespace ovrin {

// What the terminal grid renderer draws through, so the grid can be painted by the toolkit or recorded in tests.
class TerminalDrawSink {
public:
    virtual ~TerminalDrawSink() = default;
    // Fills the rectangle between the corners; nothing when x1 <= x0 or y1 <= y0.
    virtual void fillRect(float x0, float y0, float x1, float y1, lumo::Color color, float radius) = 0;
    virtual void drawLine(float x0, float y0, float x1, float y1, lumo::Color color, float thickness) = 0;
    // UTF-8 text with its top-left corner at (x, y); size <= 0 means the sink's own text size.
    virtual void drawText(float x, float y, float size, lumo::Color color, std::string_view text) = 0;
    virtual lumo::Size measureText(std::string_view text) = 0;
};

} // namespace ovrin
