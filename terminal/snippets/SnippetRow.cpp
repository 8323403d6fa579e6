/*
 * Lays out one snippet row as a column and paints its drag grip in the left padding, clear of the
 * row's children.
 */
#include "terminal/snippets/SnippetRow.h"

#include "lumo/Color.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace ovrin {

SnippetRow::SnippetRow() {
    direction = Column;
    gap = 4;
    paddingLeft = 22;
    paddingTop = paddingBottom = 5;
    paddingRight = 8;
}

SnippetRow::~SnippetRow() = default;

void SnippetRow::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    constexpr float kDot = 2;
    const lumo::Color dot = lumo::withAlpha(theme.colorOr("textDim", 0xFF9A8F8A), 120);
    const float midY = bounds.y + bounds.h / 2;
    for (int column = 0; column < 2; ++column) {
        for (int row = -1; row <= 1; ++row) {
            // With bounds.x at 100 the dot columns centre on 109 and 113, so the last dot ends at
            // 114, inside the 22 units of padding.
            const float cx = bounds.x + 9 + 4.0f * static_cast<float>(column);
            const float cy = midY + 5.0f * static_cast<float>(row);
            r.fillRect(cx - kDot / 2, cy - kDot / 2, kDot, kDot, dot);
        }
    }
}

} // namespace ovrin
