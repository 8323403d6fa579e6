// Text printed into a grid: whatever the bytes and the start, only cells inside the grid change, no more of them
// than the text has code points, and none holds a zero code point.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/screensaver/CellGrid.h"

#include <cstring>

using namespace ovrin;
using namespace ovrin::screensaver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    const int rows = data[0] % 9;
    const int cols = data[1] % 17;
    int32_t row = 0, col = 0;
    std::memcpy(&row, data + 2, 4);
    std::memcpy(&col, data + 6, 4);
    // Small starts most of the time, so wrapping is exercised; the raw values (extremes included) otherwise.
    if (data[0] & 0x80) row %= 12;
    if (data[1] & 0x80) col %= 40;
    const std::string_view text = fuzz::asText(data + 10, size - 10);

    CellGrid grid;
    grid.resize(rows, cols);
    CellStyle style;
    style.fg = 0xFF123456;
    style.bold = true;
    grid.print(row, col, text, style);
    if (grid.cells().size() != static_cast<size_t>(rows) * static_cast<size_t>(cols)) fuzz::fail("size changed");

    size_t decoded = 0;
    for (size_t pos = 0; pos < text.size();) {
        uint32_t cp = 0;
        if (decodeUtf8(text, pos, cp) && cp != 0) ++decoded;
    }
    size_t written = 0;
    for (const Cell& cell : grid.cells()) {
        if (cell.fg != 0xFF123456) continue;
        ++written;
        if (cell.codePoint == 0) fuzz::fail("a zero code point was written");
        if (cell.codePoint > 0x1FFFFF) fuzz::fail("a code point wider than four UTF-8 bytes");
        if (cell.attributes != kBold) fuzz::fail("attributes differ from the style");
    }
    if (written > decoded) fuzz::fail("more cells written than code points decoded");
    return 0;
}
