#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ovrin::screensaver {

// Packed colours are RGBA8 with red in the lowest byte, as lumo::Color packs them; alpha 0 is transparent.
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF;
constexpr uint32_t kOpaqueBlack = 0xFF000000;
constexpr uint32_t kTransparent = 0;

enum CellAttribute : uint8_t {
    kBold = 1 << 0,
    kDim = 1 << 1,
    kItalic = 1 << 2,
    kUnderline = 1 << 3,
    kReverse = 1 << 4,
    kBlink = 1 << 5,
};

struct Cell {
    uint32_t codePoint = U' ';  // 0 and U+0020 show no glyph
    uint32_t fg = kOpaqueWhite;
    uint32_t bg = kTransparent;  // alpha 0 lets the grid background show through
    uint8_t attributes = 0;

    bool operator==(const Cell&) const = default;
};

// The pen of every write: its colours and all six attribute bits replace the cell's.
struct CellStyle {
    uint32_t fg = kOpaqueWhite;
    uint32_t bg = kTransparent;
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool reverse = false;
    bool blink = false;

    uint8_t attributes() const;
};

enum class BoxStyle : int32_t { Light = 0, Heavy = 1, Double = 2, Rounded = 3 };

// A character-cell canvas: it stores cells and nothing else (no time, fonts or pixels). Coordinates are 0-based,
// row first; every write outside the grid is skipped silently. Only resize allocates.
class CellGrid final {
public:
    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    uint32_t background() const { return background_; }
    void setBackground(uint32_t packed) { background_ = packed; }
    const std::vector<Cell>& cells() const { return cells_; }

    // Every cell becomes blank, also when the size is unchanged; a negative count becomes 0.
    void resize(int32_t rows, int32_t cols);
    void clear(uint32_t bg);
    void set(int32_t row, int32_t col, uint32_t codePoint, const CellStyle& style);
    Cell get(int32_t row, int32_t col) const;
    // Rows min(r0, r1) up to max(r0, r1) and columns likewise, the larger bound of each pair excluded.
    void fill(int32_t r0, int32_t c0, int32_t r1, int32_t c1, uint32_t codePoint, const CellStyle& style);
    // Both ends included; code point 0 draws the light line.
    void hline(int32_t row, int32_t c0, int32_t c1, uint32_t codePoint, const CellStyle& style);
    void vline(int32_t col, int32_t r0, int32_t r1, uint32_t codePoint, const CellStyle& style);
    // A frame with both corners included; a fill background of 0 leaves the interior alone. Fewer than two rows
    // or two columns draw nothing.
    void box(int32_t r0, int32_t c0, int32_t r1, int32_t c1, BoxStyle boxStyle, const CellStyle& style,
             uint32_t fillBackground);
    // UTF-8 text from (row, col), wrapping to the next row at the right edge and stopping below the last row.
    // Malformed sequences and zero code points are skipped; a newline is a cell like any other.
    void print(int32_t row, int32_t col, std::string_view utf8, const CellStyle& style);

private:
    bool inside(int64_t row, int64_t col) const { return row >= 0 && row < rows_ && col >= 0 && col < cols_; }
    void write(int64_t row, int64_t col, uint32_t codePoint, uint32_t fg, uint32_t bg, uint8_t attributes);

    int32_t rows_ = 0;
    int32_t cols_ = 0;
    uint32_t background_ = kOpaqueBlack;
    std::vector<Cell> cells_;
};

// Reads one code point of UTF-8 at `pos` (which must lie inside `text`) and advances past it. A stray byte yields
// nothing (false) and is passed; a sequence cut short yields nothing and `pos` stops at the offending byte.
bool decodeUtf8(std::string_view text, size_t& pos, uint32_t& codePoint);

} // namespace ovrin::screensaver
