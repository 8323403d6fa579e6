/*
 * Draws text, lines and boxes into a grid of character cells held row after row in one vector. The
 * drawing methods end in `write`, which drops a cell outside the grid, so callers may pass shapes
 * that hang over an edge or miss it entirely. The area and line methods also clip their ranges
 * first, which bounds the loops by the grid and not by the arguments. Coordinates are widened to
 * 64 bits for this, so adding to an extreme 32-bit value cannot overflow. `resize` sets the
 * dimensions everything else relies on.
 */
#include "plugins/runtime/screensaver/CellGrid.h"

#include <algorithm>

namespace ovrin::screensaver {

namespace {

struct LineSet {
    uint32_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

// Indexed by the numeric value of BoxStyle, so the order here must follow that enum. The last set
// shares its straight lines with the first and differs only in the corners.
constexpr LineSet kLineSets[] = {
    {0x250C, 0x2510, 0x2514, 0x2518, 0x2500, 0x2502},
    {0x250F, 0x2513, 0x2517, 0x251B, 0x2501, 0x2503},
    {0x2554, 0x2557, 0x255A, 0x255D, 0x2550, 0x2551},
    {0x256D, 0x256E, 0x2570, 0x256F, 0x2500, 0x2502},
};

const Cell kBlank{};

} // namespace

// Packs the switches into the one byte a cell stores; the drawing loops compute it once up front.
uint8_t CellStyle::attributes() const {
    return static_cast<uint8_t>((bold ? kBold : 0) | (dim ? kDim : 0) | (italic ? kItalic : 0) |
                                (underline ? kUnderline : 0) | (reverse ? kReverse : 0) | (blink ? kBlink : 0));
}

// Negative sizes become 0, and old content is discarded, not moved. The product is taken in size_t
// because 50,000 by 50,000 would not fit in 32 bits.
void CellGrid::resize(int32_t rows, int32_t cols) {
    rows_ = std::max(rows, 0);
    cols_ = std::max(cols, 0);
    cells_.assign(static_cast<size_t>(rows_) * static_cast<size_t>(cols_), kBlank);
}

void CellGrid::clear(uint32_t bg) {
    std::fill(cells_.begin(), cells_.end(), Cell{U' ', kOpaqueWhite, bg, 0});
}

void CellGrid::write(int64_t row, int64_t col, uint32_t codePoint, uint32_t fg, uint32_t bg, uint8_t attributes) {
    if (!inside(row, col)) return;
    // Row-major: with 80 columns, row 2, column 5 is cell 165.
    cells_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)] =
        Cell{codePoint, fg, bg, attributes};
}

void CellGrid::set(int32_t row, int32_t col, uint32_t codePoint, const CellStyle& style) {
    write(row, col, codePoint, style.fg, style.bg, style.attributes());
}

// Outside the grid this returns a blank cell, which a caller cannot tell from a real blank one.
Cell CellGrid::get(int32_t row, int32_t col) const {
    if (!inside(row, col)) return kBlank;
    return cells_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)];
}

// Corners may come in either order, and the larger row and column are excluded: rows 5 to 2 with
// columns 0 to 3 fill rows 2 to 4 and columns 0 to 2. Equal corners fill nothing.
void CellGrid::fill(int32_t r0, int32_t c0, int32_t r1, int32_t c1, uint32_t codePoint, const CellStyle& style) {
    const int64_t top = std::max<int64_t>(std::min(r0, r1), 0);
    const int64_t bottom = std::min<int64_t>(std::max(r0, r1), rows_);
    const int64_t left = std::max<int64_t>(std::min(c0, c1), 0);
    const int64_t right = std::min<int64_t>(std::max(c0, c1), cols_);
    const uint8_t attributes = style.attributes();
    for (int64_t r = top; r < bottom; ++r)
        for (int64_t c = left; c < right; ++c) write(r, c, codePoint, style.fg, style.bg, attributes);
}

// Both ends are included, unlike `fill`: columns 7 to 3 write five cells. Code point 0 selects the
// horizontal line of the first line set.
void CellGrid::hline(int32_t row, int32_t c0, int32_t c1, uint32_t codePoint, const CellStyle& style) {
    if (codePoint == 0) codePoint = 0x2500;
    const int64_t left = std::max<int64_t>(std::min(c0, c1), 0);
    const int64_t right = std::min<int64_t>(std::max(c0, c1), int64_t{cols_} - 1);
    const uint8_t attributes = style.attributes();
    for (int64_t c = left; c <= right; ++c) write(row, c, codePoint, style.fg, style.bg, attributes);
}

void CellGrid::vline(int32_t col, int32_t r0, int32_t r1, uint32_t codePoint, const CellStyle& style) {
    if (codePoint == 0) codePoint = 0x2502;
    const int64_t top = std::max<int64_t>(std::min(r0, r1), 0);
    const int64_t bottom = std::min<int64_t>(std::max(r0, r1), int64_t{rows_} - 1);
    const uint8_t attributes = style.attributes();
    for (int64_t r = top; r <= bottom; ++r) write(r, col, codePoint, style.fg, style.bg, attributes);
}

// The border lies on the given corners, both included, so a box needs at least two rows and two
// columns; anything smaller draws nothing. A fillBackground of 0 leaves the interior as it was.
void CellGrid::box(int32_t r0, int32_t c0, int32_t r1, int32_t c1, BoxStyle boxStyle, const CellStyle& style,
                   uint32_t fillBackground) {
    const int64_t top = std::min(r0, r1);
    const int64_t bottom = std::max(r0, r1);
    const int64_t left = std::min(c0, c1);
    const int64_t right = std::max(c0, c1);
    if (bottom - top < 1 || right - left < 1) return;
    const auto index = static_cast<size_t>(boxStyle);
    // A style value beyond the table falls back to the first set.
    const LineSet& lines = kLineSets[index < std::size(kLineSets) ? index : 0];
    const uint8_t attributes = style.attributes();
    // Only the part inside the grid is walked, so a box reaching far beyond it costs no more than the grid.
    const int64_t innerTop = std::max<int64_t>(top + 1, 0);
    const int64_t innerBottom = std::min<int64_t>(bottom, rows_);
    // Half-open range between the borders: for columns -5 to 1,000,000 in an 80-column grid it is
    // 0 to 80, and the corners are dropped by `write`.
    const int64_t innerLeft = std::max<int64_t>(left + 1, 0);
    const int64_t innerRight = std::min<int64_t>(right, cols_);
    if (fillBackground != 0)
        for (int64_t r = innerTop; r < innerBottom; ++r)
            for (int64_t c = innerLeft; c < innerRight; ++c) write(r, c, U' ', style.fg, fillBackground, attributes);
    write(top, left, lines.topLeft, style.fg, style.bg, attributes);
    write(top, right, lines.topRight, style.fg, style.bg, attributes);
    write(bottom, left, lines.bottomLeft, style.fg, style.bg, attributes);
    write(bottom, right, lines.bottomRight, style.fg, style.bg, attributes);
    for (int64_t c = innerLeft; c < innerRight; ++c) {
        write(top, c, lines.horizontal, style.fg, style.bg, attributes);
        write(bottom, c, lines.horizontal, style.fg, style.bg, attributes);
    }
    for (int64_t r = innerTop; r < innerBottom; ++r) {
        write(r, left, lines.vertical, style.fg, style.bg, attributes);
        write(r, right, lines.vertical, style.fg, style.bg, attributes);
    }
}

// Needs `pos` inside the text and moves it by at least one byte, so a loop over bad input still
// ends. On false, codePoint may hold partial bits and must not be used. Example: C3 A9 gives 3
// from the lead, then (3 << 6) | 0x29 = 0xE9.
bool decodeUtf8(std::string_view text, size_t& pos, uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    int more = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return true;
    }
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        codePoint = lead & 0x07;
    } else {
        return false;
    }
    for (int i = 0; i < more; ++i) {
        if (pos >= text.size()) return false;
        const auto next = static_cast<unsigned char>(text[pos]);
        if ((next & 0xC0) != 0x80) return false;  // decoding resumes at this byte
        codePoint = (codePoint << 6) | (next & 0x3F);
        ++pos;
    }
    return true;
}

// Each code point takes one column, with no special case for line breaks. A negative start column
// cuts the text on the left: "abcd" at -2 shows "cd" in columns 0 and 1.
void CellGrid::print(int32_t row, int32_t col, std::string_view utf8, const CellStyle& style) {
    if (cols_ < 1) return;
    int64_t r = row;
    int64_t c = col;
    const uint8_t attributes = style.attributes();
    size_t pos = 0;
    while (pos < utf8.size()) {
        uint32_t codePoint = 0;
        // Malformed bytes and zero code points are skipped without using up a column.
        if (!decodeUtf8(utf8, pos, codePoint) || codePoint == 0) continue;
        // Wrapping waits for the next character, so text that ends exactly at the right edge does
        // not move on to a new row.
        if (c >= cols_) {
            c = 0;
            ++r;
            if (r >= rows_) return;
        }
        write(r, c, codePoint, style.fg, style.bg, attributes);
        ++c;
    }
}

} // namespace ovrin::screensaver
