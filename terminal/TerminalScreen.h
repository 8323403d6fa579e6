#pragma once

#include "lumo/Color.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalCell.h"
#include "terminal/TerminalRow.h"

#include <vterm.h>

#include <array>
#include <cstdint>
#include <vector>

namespace ovrin {

// The pen a cell was written with: colours as the host set them (a palette index, the default mark or RGB), so new
// palette or default colours show on the live screen at once.
struct ScreenPen {
    VTermColor fg{};
    VTermColor bg{};
    unsigned bold : 1 = 0;
    unsigned underline : 2 = 0;
    unsigned italic : 1 = 0;
    unsigned blink : 1 = 0;
    unsigned reverse : 1 = 0;
    unsigned conceal : 1 = 0;
    unsigned strike : 1 = 0;
    unsigned font : 4 = 0;
    unsigned small : 1 = 0;
    unsigned baseline : 2 = 0;
    unsigned protectedCell : 1 = 0;
    unsigned dwl : 1 = 0;
    unsigned dhl : 2 = 0;
};

struct ScreenCell {
    // The first code point; 0 for an empty cell, TerminalCell::kWideTail in the right half of a wide character.
    uint32_t ch = 0;
    ScreenPen pen;
};

// One screen row. Cells holding more than one code point keep the ones after the first beside the row.
struct ScreenRow {
    static constexpr int kMaxMarks = VTERM_MAX_CHARS_PER_CELL - 1;
    struct Marks {
        int col = 0;
        std::array<uint32_t, kMaxMarks> cp{};  // zero after the last
    };

    std::vector<ScreenCell> cells;
    std::vector<Marks> marks;  // in column order

    const Marks* marksAt(int col) const;
    void setMarks(int col, const uint32_t* chars);  // chars: up to kMaxMarks, zero-terminated when shorter
    void clearMarks(int from, int to);
};

// The terminal's screen store, fed by libvterm's state layer (which parses and keeps the cursor, modes and line
// attributes): a primary and an alternate buffer of rows. A scroll of whole rows moves rows, not cells, and a row
// leaving the top of the primary screen goes to the scrollback from here. Reflows its rows on a resize. UI thread
// only, owned by TerminalEmulator.
class TerminalScreen final {
public:
    TerminalScreen(VTermState* state, int rows, int cols);
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // What the state layer reports.
    void putGlyph(const VTermGlyphInfo& info, VTermPos pos);
    // `count` narrow glyphs of one code point each along a row, as `count` putGlyph calls.
    void putGlyphs(const VTermGlyphInfo& info, const uint32_t* chars, int count, VTermPos pos);
    void scrollRect(VTermRect rect, int downward, int rightward);
    void erase(VTermRect rect, bool selective);
    void setPenAttr(VTermAttr attr, const VTermValue& value);
    void setAltScreen(bool on);
    void setGlobalReverse(bool on);
    void setLineInfo(int row, const VTermLineInfo& now, const VTermLineInfo& before);
    // Reflows both buffers to the new size; lines that no longer fit go to the scrollback, and a taller screen takes
    // lines back from it. Updates the cursor and the line info in `fields` as the state layer expects.
    void resize(int rows, int cols, VTermStateFields& fields, const VTermAllocatorFunctions& allocator);

    // Not owned; may be null.
    void setScrollback(Scrollback* scrollback) { scrollback_ = scrollback; }
    // The colours cells are shown in: the 256 palette entries and the two defaults.
    void setColors(const std::array<lumo::Color, 256>& palette, lumo::Color defaultFg, lumo::Color defaultBg);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    bool altScreen() const { return current_ == &alt_; }
    // Rows changed since the last call: [top, bottom), top >= bottom when none.
    void takeDamage(int& top, int& bottom);
    // Lines handed to the scrollback or taken back from it since the last call.
    bool takeScrollbackChanged();

    // The cell in the program's form; an empty default cell outside the screen.
    TerminalCell cellAt(int row, int col) const;
    // One row as it is drawn; bold text in one of the eight basic colours shows bright. Empty outside the screen.
    void readRow(int row, TerminalRow& out) const;
    // Every code point of one cell; 0 outside the screen or for an empty cell. `out` holds VTERM_MAX_CHARS_PER_CELL.
    int cellChars(int row, int col, uint32_t* out) const;
    // The cell as the screen keeps it; null outside the screen.
    const ScreenCell* rawCell(int row, int col) const;

private:
    using Buffer = std::vector<ScreenRow>;

    [[gnu::noinline]] void putGlyphSlowly(ScreenRow& row, const VTermGlyphInfo& info, VTermPos pos);
    ScreenCell blankCell() const;
    ScreenCell erasedCell(int row) const;
    void clearRow(ScreenRow& row, int from, int to, const ScreenCell& blank);
    Buffer makeBuffer(int rows, int cols) const;
    void damage(int top, int bottom);
    lumo::Color resolve(const VTermColor& color, bool isFg) const;
    TerminalCell toTerminalCell(const ScreenRow& row, int col) const;
    // The colours and flags a pen shows (no code point, no double width).
    TerminalCell penCell(const ScreenPen& pen) const;
    // Moves rect's cells the way libvterm's generic scroll does, for scrolls that are not of whole rows.
    static int moveRectCallback(VTermRect dest, VTermRect src, void* user);
    static int eraseCallback(VTermRect rect, int selective, void* user);
    void pushToScrollback(const ScreenRow& row, bool continuation);
    bool popFromScrollback(ScreenRow& row, int cols, bool& continuation);
    void resizeBuffer(Buffer& buffer, bool primary, int newRows, int newCols, bool active, VTermStateFields& fields,
                      const VTermAllocatorFunctions& allocator);

    VTermState* state_;
    int rows_;
    int cols_;
    Buffer primary_;
    Buffer alt_;
    Buffer* current_ = &primary_;
    ScreenPen pen_;
    bool globalReverse_ = false;
    Scrollback* scrollback_ = nullptr;
    std::array<lumo::Color, 256> palette_{};
    lumo::Color defaultFg_ = 0xffe5e5e5;
    lumo::Color defaultBg_ = 0xff1e1e1e;
    int damageTop_ = 0;
    int damageBottom_ = 0;
    bool scrollbackChanged_ = false;
    // Scratch for a row popped back from the scrollback, and for one on its way there: its code points, runs and
    // blank tail (the scrollback keeps a copy of what it needs).
    std::vector<TerminalCell> popped_;
    std::vector<uint32_t> pushedText_;
    std::vector<Scrollback::Run> pushedRuns_;
    std::vector<TerminalCell> pushed_;
};

} // namespace ovrin
