#include "terminal/TerminalScreen.h"

#include "terminal/Scrollback.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace ovrin {
namespace {

static_assert(std::is_trivially_copyable_v<ScreenCell>, "rows are moved with memmove");

constexpr uint32_t kWideTail = TerminalCell::kWideTail;
// Anything the screen holds above the last code point but the wide tail mark is stored as U+FFFD.
constexpr uint32_t kMaxCodepoint = 0x10FFFF;

// A cell that shows nothing: no character (or a plain space) on the default background without line attributes.
bool isPlainBlank(const ScreenCell& c, bool globalReverse) {
    return (c.ch == 0 || c.ch == U' ') && VTERM_COLOR_IS_DEFAULT_BG(&c.pen.bg) && !(c.pen.reverse ^ globalReverse) &&
           !c.pen.underline && !c.pen.strike;
}

// Cells up to the last one holding a character.
int popcount(const ScreenRow& row) {
    int col = static_cast<int>(row.cells.size());
    while (col > 0 && row.cells[static_cast<size_t>(col - 1)].ch == 0) --col;
    return col;
}

void copyCell(ScreenRow& to, int toCol, const ScreenRow& from, int fromCol) {
    to.cells[static_cast<size_t>(toCol)] = from.cells[static_cast<size_t>(fromCol)];
    if (!to.marks.empty()) to.clearMarks(toCol, toCol + 1);
    if (from.marks.empty()) return;
    if (const ScreenRow::Marks* m = from.marksAt(fromCol)) to.setMarks(toCol, m->cp.data());
}

// Moves `count` cells with their marks; the rows may be the same and the ranges may overlap.
void moveCells(ScreenRow& to, int toCol, const ScreenRow& from, int fromCol, int count) {
    if (count <= 0) return;
    std::vector<ScreenRow::Marks> moved;
    for (const auto& m : from.marks)
        if (m.col >= fromCol && m.col < fromCol + count) moved.push_back({m.col - fromCol + toCol, m.cp});
    std::memmove(to.cells.data() + toCol, from.cells.data() + fromCol, static_cast<size_t>(count) * sizeof(ScreenCell));
    if (!to.marks.empty()) to.clearMarks(toCol, toCol + count);
    for (const auto& m : moved) to.setMarks(m.col, m.cp.data());
}

} // namespace

const ScreenRow::Marks* ScreenRow::marksAt(int col) const {
    for (const auto& m : marks)
        if (m.col == col) return &m;
    return nullptr;
}

void ScreenRow::setMarks(int col, const uint32_t* chars) {
    Marks m;
    m.col = col;
    for (int i = 0; i < kMaxMarks && chars[i]; ++i) m.cp[static_cast<size_t>(i)] = chars[i];
    auto at = std::lower_bound(marks.begin(), marks.end(), col, [](const Marks& a, int c) { return a.col < c; });
    if (at != marks.end() && at->col == col) *at = m;
    else marks.insert(at, m);
}

void ScreenRow::clearMarks(int from, int to) {
    std::erase_if(marks, [&](const Marks& m) { return m.col >= from && m.col < to; });
}

TerminalScreen::TerminalScreen(VTermState* state, int rows, int cols) : state_(state), rows_(rows), cols_(cols) {
    vterm_state_get_default_colors(state_, &pen_.fg, &pen_.bg);
    primary_ = makeBuffer(rows_, cols_);
    alt_ = makeBuffer(rows_, cols_);
    for (int i = 0; i < 256; ++i) {
        VTermColor c;
        vterm_color_indexed(&c, static_cast<uint8_t>(i));
        vterm_state_convert_color_to_rgb(state_, &c);
        palette_[static_cast<size_t>(i)] = lumo::rgba(c.rgb.red, c.rgb.green, c.rgb.blue);
    }
    damageBottom_ = rows_;
}

void TerminalScreen::setColors(const std::array<lumo::Color, 256>& palette, lumo::Color defaultFg,
                               lumo::Color defaultBg) {
    palette_ = palette;
    defaultFg_ = defaultFg;
    defaultBg_ = defaultBg;
    damage(0, rows_);
}

ScreenCell TerminalScreen::blankCell() const { return ScreenCell{0, pen_}; }

// What an erase leaves: the pen's colours only, and the row's line attributes.
ScreenCell TerminalScreen::erasedCell(int row) const {
    ScreenCell cell;
    cell.pen.fg = pen_.fg;
    cell.pen.bg = pen_.bg;
    const VTermLineInfo* info = vterm_state_get_lineinfo(state_, row);
    cell.pen.dwl = info->doublewidth;
    cell.pen.dhl = info->doubleheight;
    return cell;
}

void TerminalScreen::clearRow(ScreenRow& row, int from, int to, const ScreenCell& blank) {
    if (from >= to) return;
    std::fill(row.cells.begin() + from, row.cells.begin() + to, blank);
    if (!row.marks.empty()) row.clearMarks(from, to);
}

TerminalScreen::Buffer TerminalScreen::makeBuffer(int rows, int cols) const {
    Buffer buffer(static_cast<size_t>(rows));
    for (auto& row : buffer) row.cells.assign(static_cast<size_t>(cols), blankCell());
    return buffer;
}

void TerminalScreen::damage(int top, int bottom) {
    top = std::max(0, top);
    bottom = std::min(rows_, bottom);
    if (top >= bottom) return;
    if (damageTop_ >= damageBottom_) {
        damageTop_ = top;
        damageBottom_ = bottom;
    } else {
        damageTop_ = std::min(damageTop_, top);
        damageBottom_ = std::max(damageBottom_, bottom);
    }
}

void TerminalScreen::takeDamage(int& top, int& bottom) {
    top = damageTop_;
    bottom = damageBottom_;
    damageTop_ = damageBottom_ = 0;
}

bool TerminalScreen::takeScrollbackChanged() { return std::exchange(scrollbackChanged_, false); }

namespace {

// Whether cells [col, col + count) of the row can simply be overwritten: the row has no marks, no wide character
// reaches into the span from either side (the careful path keeps its halves together), and the glyph is neither
// protected nor on a double-width or double-height line.
inline bool writtenOverWhole(const ScreenRow& row, int col, int count, int cols, const VTermGlyphInfo& info) {
    const ScreenCell* cells = row.cells.data() + col;
    return row.marks.empty() && cells[0].ch != kWideTail && (col + count == cols || cells[count].ch != kWideTail) &&
           !info.protected_cell && !info.dwl && !info.dhl;
}

} // namespace

void TerminalScreen::putGlyph(const VTermGlyphInfo& info, VTermPos pos) {
    if (static_cast<unsigned>(pos.row) >= static_cast<unsigned>(rows_) ||
        static_cast<unsigned>(pos.col) >= static_cast<unsigned>(cols_))
        return;
    ScreenRow& row = (*current_)[static_cast<size_t>(pos.row)];
    ScreenCell* cell = row.cells.data() + pos.col;
    // Most glyphs are one narrow code point written over a narrow cell.
    if (info.width != 1 || info.chars[1] != 0 || !writtenOverWhole(row, pos.col, 1, cols_, info)) {
        putGlyphSlowly(row, info, pos);
    } else {
        cell->ch = info.chars[0];
        cell->pen = pen_;
    }
    if (pos.row < damageTop_ || pos.row >= damageBottom_) damage(pos.row, pos.row + 1);
}

void TerminalScreen::putGlyphs(const VTermGlyphInfo& info, const uint32_t* chars, int count, VTermPos pos) {
    if (static_cast<unsigned>(pos.row) >= static_cast<unsigned>(rows_) || pos.col < 0) return;
    count = std::min(count, cols_ - pos.col);
    if (count <= 0) return;
    ScreenRow& row = (*current_)[static_cast<size_t>(pos.row)];
    ScreenCell* cells = row.cells.data() + pos.col;
    if (!writtenOverWhole(row, pos.col, count, cols_, info)) {
        VTermGlyphInfo one = info;
        uint32_t glyph[2] = {0, 0};
        one.chars = glyph;
        for (int i = 0; i < count; ++i, ++pos.col) {
            glyph[0] = chars[i];
            putGlyphSlowly(row, one, pos);
        }
    } else {
        const ScreenPen pen = pen_;
        for (int i = 0; i < count; ++i) cells[i] = ScreenCell{chars[i], pen};
    }
    if (pos.row < damageTop_ || pos.row >= damageBottom_) damage(pos.row, pos.row + 1);
}

void TerminalScreen::putGlyphSlowly(ScreenRow& row, const VTermGlyphInfo& info, VTermPos pos) {
    ScreenCell* cells = row.cells.data();
    // A wide character on a screen too narrow for it keeps its first cell.
    const int end = pos.col + std::clamp(info.width, 1, cols_ - pos.col);
    // The halves of a wide character go together: writing over either one leaves the other blank, not a character
    // that claims a cell it no longer has.
    if (cells[pos.col].ch == kWideTail && pos.col > 0 && cells[pos.col - 1].ch != kWideTail) {
        cells[pos.col - 1].ch = 0;
        row.clearMarks(pos.col - 1, pos.col);
    }
    if (end < cols_ && cells[end].ch == kWideTail) cells[end].ch = 0;

    ScreenCell& cell = cells[pos.col];
    cell.ch = info.chars[0];
    cell.pen = pen_;
    cell.pen.protectedCell = info.protected_cell;
    cell.pen.dwl = info.dwl;
    cell.pen.dhl = info.dhl;
    for (int c = pos.col + 1; c < end; ++c) cells[c] = ScreenCell{kWideTail, cell.pen};
    if (!row.marks.empty()) row.clearMarks(pos.col, end);
    if (info.chars[0] && info.chars[1]) row.setMarks(pos.col, info.chars + 1);
}

void TerminalScreen::scrollRect(VTermRect rect, int downward, int rightward) {
    damage(rect.start_row, rect.end_row);
    const bool wholeRows = rightward == 0 && rect.start_col == 0 && rect.end_col == cols_ && rect.start_row >= 0 &&
                           rect.end_row <= rows_;
    if (!wholeRows) {
        vterm_scroll_rect(rect, downward, rightward, &TerminalScreen::moveRectCallback, &TerminalScreen::eraseCallback,
                          this);
        return;
    }
    Buffer& rows = *current_;
    const int height = rect.end_row - rect.start_row;
    const int count = std::min(std::abs(downward), height);
    if (count == 0) return;
    const auto first = rows.begin() + rect.start_row, last = rows.begin() + rect.end_row;
    if (downward > 0) {
        // Rows leaving the top of the primary screen go to the scrollback as they are, even when the scroll is as
        // tall as the region.
        if (rect.start_row == 0 && current_ == &primary_ && scrollback_) {
            for (int r = 0; r < count; ++r) {
                const VTermLineInfo* info = vterm_state_get_scrolled_off_lineinfo(state_, r);
                pushToScrollback(rows[static_cast<size_t>(r)], info && info->continuation);
            }
        }
        std::rotate(first, first + count, last);
        for (int r = rect.end_row - count; r < rect.end_row; ++r)
            clearRow(rows[static_cast<size_t>(r)], 0, cols_, erasedCell(r));
    } else {
        std::rotate(first, last - count, last);
        for (int r = rect.start_row; r < rect.start_row + count; ++r)
            clearRow(rows[static_cast<size_t>(r)], 0, cols_, erasedCell(r));
    }
}

int TerminalScreen::moveRectCallback(VTermRect dest, VTermRect src, void* user) {
    auto* self = static_cast<TerminalScreen*>(user);
    Buffer& rows = *self->current_;
    const int count = src.end_col - src.start_col;
    const int downward = src.start_row - dest.start_row;
    const auto moveRow = [&](int row) {
        if (row < 0 || row >= self->rows_ || row + downward < 0 || row + downward >= self->rows_) return;
        moveCells(rows[static_cast<size_t>(row)], dest.start_col, rows[static_cast<size_t>(row + downward)],
                  src.start_col, count);
    };
    if (downward < 0)
        for (int row = dest.end_row - 1; row >= dest.start_row; --row) moveRow(row);
    else
        for (int row = dest.start_row; row < dest.end_row; ++row) moveRow(row);
    self->damage(dest.start_row, dest.end_row);
    return 1;
}

int TerminalScreen::eraseCallback(VTermRect rect, int selective, void* user) {
    static_cast<TerminalScreen*>(user)->erase(rect, selective != 0);
    return 1;
}

void TerminalScreen::erase(VTermRect rect, bool selective) {
    const int top = std::max(0, rect.start_row), bottom = std::min(rows_, rect.end_row);
    const int left = std::max(0, rect.start_col), right = std::min(cols_, rect.end_col);
    for (int r = top; r < bottom; ++r) {
        ScreenRow& row = (*current_)[static_cast<size_t>(r)];
        const ScreenCell blank = erasedCell(r);
        if (!selective) {
            clearRow(row, left, right, blank);
            continue;
        }
        for (int c = left; c < right; ++c) {
            if (row.cells[static_cast<size_t>(c)].pen.protectedCell) continue;
            row.cells[static_cast<size_t>(c)] = blank;
            if (!row.marks.empty()) row.clearMarks(c, c + 1);
        }
    }
    damage(top, bottom);
}

void TerminalScreen::setPenAttr(VTermAttr attr, const VTermValue& val) {
    switch (attr) {
    case VTERM_ATTR_BOLD: pen_.bold = val.boolean; break;
    case VTERM_ATTR_UNDERLINE: pen_.underline = static_cast<unsigned>(val.number); break;
    case VTERM_ATTR_ITALIC: pen_.italic = val.boolean; break;
    case VTERM_ATTR_BLINK: pen_.blink = val.boolean; break;
    case VTERM_ATTR_REVERSE: pen_.reverse = val.boolean; break;
    case VTERM_ATTR_CONCEAL: pen_.conceal = val.boolean; break;
    case VTERM_ATTR_STRIKE: pen_.strike = val.boolean; break;
    case VTERM_ATTR_FONT: pen_.font = static_cast<unsigned>(val.number); break;
    case VTERM_ATTR_FOREGROUND: pen_.fg = val.color; break;
    case VTERM_ATTR_BACKGROUND: pen_.bg = val.color; break;
    case VTERM_ATTR_SMALL: pen_.small = val.boolean; break;
    case VTERM_ATTR_BASELINE: pen_.baseline = static_cast<unsigned>(val.number); break;
    case VTERM_N_ATTRS: break;
    }
}

void TerminalScreen::setAltScreen(bool on) {
    Buffer* next = on ? &alt_ : &primary_;
    if (next == current_) return;
    current_ = next;
    damage(0, rows_);
}

void TerminalScreen::setGlobalReverse(bool on) {
    globalReverse_ = on;
    damage(0, rows_);
}

void TerminalScreen::setLineInfo(int row, const VTermLineInfo& now, const VTermLineInfo& before) {
    if (row < 0 || row >= rows_) return;
    if (now.doublewidth == before.doublewidth && now.doubleheight == before.doubleheight) return;
    for (ScreenCell& cell : (*current_)[static_cast<size_t>(row)].cells) {
        cell.pen.dwl = now.doublewidth;
        cell.pen.dhl = now.doubleheight;
    }
    damage(row, row + 1);
    // The right half of a double-width line cannot be shown.
    if (now.doublewidth) erase(VTermRect{row, row + 1, cols_ / 2, cols_}, false);
}

lumo::Color TerminalScreen::resolve(const VTermColor& color, bool isFg) const {
    if (isFg ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return isFg ? defaultFg_ : defaultBg_;
    if (VTERM_COLOR_IS_INDEXED(&color)) return palette_[color.indexed.idx];
    return lumo::rgba(color.rgb.red, color.rgb.green, color.rgb.blue);
}

TerminalCell TerminalScreen::penCell(const ScreenPen& pen) const {
    uint8_t f = 0;
    if (pen.bold) f |= TerminalCell::Bold;
    if (pen.italic) f |= TerminalCell::Italic;
    if (pen.underline) f |= TerminalCell::Underline;
    if (pen.strike) f |= TerminalCell::Strikethrough;
    if (pen.reverse ^ globalReverse_) f |= TerminalCell::Reverse;
    return TerminalCell{0, resolve(pen.fg, true), resolve(pen.bg, false), f};
}

TerminalCell TerminalScreen::toTerminalCell(const ScreenRow& row, int col) const {
    const ScreenCell& c = row.cells[static_cast<size_t>(col)];
    TerminalCell t = penCell(c.pen);
    t.codepoint = c.ch;
    if (static_cast<size_t>(col) + 1 < row.cells.size() && row.cells[static_cast<size_t>(col) + 1].ch == kWideTail)
        t.flags |= TerminalCell::DoubleWidth;
    return t;
}

const ScreenCell* TerminalScreen::rawCell(int row, int col) const {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return nullptr;
    return &(*current_)[static_cast<size_t>(row)].cells[static_cast<size_t>(col)];
}

TerminalCell TerminalScreen::cellAt(int row, int col) const {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return TerminalCell{0, defaultFg_, defaultBg_, 0};
    return toTerminalCell((*current_)[static_cast<size_t>(row)], col);
}

int TerminalScreen::cellChars(int row, int col, uint32_t* out) const {
    const ScreenCell* cell = rawCell(row, col);
    if (!cell || cell->ch == 0) return 0;
    int n = 0;
    out[n++] = cell->ch;
    if (const ScreenRow::Marks* m = (*current_)[static_cast<size_t>(row)].marksAt(col))
        for (uint32_t cp : m->cp) {
            if (!cp) break;
            out[n++] = cp;
        }
    return n;
}

void TerminalScreen::readRow(int row, TerminalRow& out) const {
    out.cells.clear();
    out.combined.clear();
    out.marks.clear();
    if (row < 0 || row >= rows_) return;
    const ScreenRow& source = (*current_)[static_cast<size_t>(row)];
    out.cells.resize(static_cast<size_t>(cols_));
    for (int c = 0; c < cols_; ++c) {
        TerminalCell& t = out.cells[static_cast<size_t>(c)];
        t = toTerminalCell(source, c);
        const ScreenPen& pen = source.cells[static_cast<size_t>(c)].pen;
        if (!pen.bold) continue;
        // Bold shows as bright: the text colour, when it is one of the eight basic palette entries, takes the entry
        // eight further on. Rows in the scrollback keep the colour they had instead.
        const bool reversed = t.flags & TerminalCell::Reverse;
        const VTermColor& text = reversed ? pen.bg : pen.fg;
        if (VTERM_COLOR_IS_INDEXED(&text) && !VTERM_COLOR_IS_DEFAULT_FG(&text) && text.indexed.idx < 8)
            (reversed ? t.bg : t.fg) = palette_[text.indexed.idx + 8u];
    }
    for (const auto& m : source.marks) {
        const uint32_t first = source.cells[static_cast<size_t>(m.col)].ch;
        if (first == 0 || first == kWideTail || m.col >= cols_) continue;
        TerminalRow::Combined combined{m.col, static_cast<int>(out.marks.size()), 0};
        for (uint32_t cp : m.cp) {
            if (!cp) break;
            out.marks.push_back(cp);
            ++combined.count;
        }
        out.combined.push_back(combined);
    }
}

void TerminalScreen::pushToScrollback(const ScreenRow& row, bool continuation) {
    // Trailing blank cells are handed over as the row's blank tail: the scrollback keeps them only when the next
    // row carries the line on.
    const int cols = static_cast<int>(row.cells.size());
    const ScreenCell* in = row.cells.data();
    int used = cols;
    while (used > 0 && isPlainBlank(in[used - 1], globalReverse_)) --used;
    // The row goes over in the scrollback's own form, so each cell is read once. Neighbouring cells mostly share
    // their pen: its colours and flags are worked out once per run, and pens that show alike make one run.
    pushedText_.resize(static_cast<size_t>(cols));
    pushedRuns_.clear();
    uint32_t* text = pushedText_.data();
    ScreenPen runPen;
    for (int c = 0; c < used; ++c) {
        if (c == 0 || std::memcmp(&in[c].pen, &runPen, sizeof runPen) != 0) {
            runPen = in[c].pen;
            const TerminalCell shown = penCell(runPen);
            const Scrollback::Run* last = pushedRuns_.empty() ? nullptr : &pushedRuns_.back();
            if (!last || last->fg != shown.fg || last->bg != shown.bg || last->flags != shown.flags)
                pushedRuns_.push_back({static_cast<uint32_t>(c), shown.fg, shown.bg, shown.flags});
        }
        uint32_t cp = in[c].ch;
        if (cp != kWideTail) {
            if (cp > kMaxCodepoint) cp = 0xFFFD;
            if (c + 1 < cols && in[c + 1].ch == kWideTail) cp |= Scrollback::kDoubleWidthBit;
        }
        text[c] = cp;
    }
    pushed_.resize(static_cast<size_t>(cols - used));
    TerminalCell shown;
    for (int c = used; c < cols; ++c) {
        if (c == used || std::memcmp(&in[c].pen, &runPen, sizeof runPen) != 0) {
            runPen = in[c].pen;
            shown = penCell(runPen);
        }
        TerminalCell& out = pushed_[static_cast<size_t>(c - used)];
        out = shown;
        out.codepoint = in[c].ch;
        if (c + 1 < cols && in[c + 1].ch == kWideTail) out.flags |= TerminalCell::DoubleWidth;
    }
    scrollback_->pushPackedLine(text, static_cast<size_t>(used), pushedRuns_.data(), pushedRuns_.size(),
                                pushed_.data(), pushed_.size(), continuation);
    scrollbackChanged_ = true;
}

bool TerminalScreen::popFromScrollback(ScreenRow& row, int cols, bool& continuation) {
    if (!scrollback_ || !scrollback_->popLine(popped_, cols, continuation)) return false;
    scrollbackChanged_ = true;
    // Stored colours come back as plain RGB; cells past the stored line are blank in the default colours.
    VTermColor defaultFg, defaultBg;
    vterm_state_get_default_colors(state_, &defaultFg, &defaultBg);
    row.marks.clear();
    for (int c = 0; c < cols; ++c) {
        ScreenCell& out = row.cells[static_cast<size_t>(c)];
        out = ScreenCell{};
        if (c >= static_cast<int>(popped_.size())) {
            out.pen.fg = defaultFg;
            out.pen.bg = defaultBg;
            continue;
        }
        const TerminalCell& in = popped_[static_cast<size_t>(c)];
        out.ch = in.codepoint;
        out.pen.bold = (in.flags & TerminalCell::Bold) ? 1 : 0;
        out.pen.italic = (in.flags & TerminalCell::Italic) ? 1 : 0;
        out.pen.underline = (in.flags & TerminalCell::Underline) ? VTERM_UNDERLINE_SINGLE : VTERM_UNDERLINE_OFF;
        out.pen.strike = (in.flags & TerminalCell::Strikethrough) ? 1 : 0;
        out.pen.reverse = ((in.flags & TerminalCell::Reverse) ? 1 : 0) ^ (globalReverse_ ? 1 : 0);
        vterm_color_rgb(&out.pen.fg, lumo::red(in.fg), lumo::green(in.fg), lumo::blue(in.fg));
        vterm_color_rgb(&out.pen.bg, lumo::red(in.bg), lumo::green(in.bg), lumo::blue(in.bg));
        if (in.flags & TerminalCell::DoubleWidth) {
            // A wide character needs the cell after it; one that would land in the last column (the screen got
            // narrower since the line was stored) cannot be shown and becomes a blank.
            if (c + 1 < cols) row.cells[static_cast<size_t>(++c)] = ScreenCell{kWideTail, out.pen};
            else out.ch = U' ';
        }
    }
    return true;
}

void TerminalScreen::resize(int rows, int cols, VTermStateFields& fields, const VTermAllocatorFunctions& allocator) {
    const bool altShown = current_ == &alt_;
    resizeBuffer(primary_, true, rows, cols, !altShown, fields, allocator);
    resizeBuffer(alt_, false, rows, cols, altShown, fields, allocator);
    rows_ = rows;
    cols_ = cols;
    damageTop_ = damageBottom_ = 0;
    damage(0, rows_);
}

// Follows libvterm's own screen: lines are walked from the bottom up, each joined from its rows and cut again at the
// new width, placed from the bottom of the new buffer up; blank rows at the bottom make room before lines leave the
// top; lines that do not fit go to the scrollback whole, and a taller screen takes rows back from it.
void TerminalScreen::resizeBuffer(Buffer& buffer, bool primary, int newRows, int newCols, bool active,
                                  VTermStateFields& fields, const VTermAllocatorFunctions& allocator) {
    const int oldRows = rows_, oldCols = cols_;
    const int index = primary ? 0 : 1;
    const VTermLineInfo* oldInfo = fields.lineinfos[index];
    const auto continues = [&](int row) { return oldInfo && row >= 0 && row < oldRows && oldInfo[row].continuation; };
    const ScreenCell blank = blankCell();
    Buffer next = makeBuffer(newRows, newCols);
    std::vector<VTermLineInfo> nextInfo(static_cast<size_t>(newRows), VTermLineInfo{});

    int oldRow = oldRows - 1, newRow = newRows - 1;
    const VTermPos oldCursor = fields.pos;
    VTermPos newCursor{-1, -1};
    int finalBlankRow = newRows;

    // When the first row carries on a line that began in the scrollback, that line goes back there whole, so it
    // reflows with its start; the cursor's own line stays on the screen.
    int headEnd = -1;
    if (primary && scrollback_ && continues(0)) {
        headEnd = 0;
        while (continues(headEnd + 1)) ++headEnd;
        if (active && oldCursor.row <= headEnd) headEnd = -1;
    }

    while (oldRow > headEnd) {
        const int oldRowEnd = oldRow;
        // The first row starts a line even when it is marked as a continuation (its start has scrolled away).
        while (oldRow > 0 && continues(oldRow)) --oldRow;
        const int oldRowStart = oldRow;

        int width = 0;
        for (int row = oldRowStart; row <= oldRowEnd; ++row)
            width += continues(row + 1) ? oldCols : popcount(buffer[static_cast<size_t>(row)]);
        if (finalBlankRow == newRow + 1 && width == 0) finalBlankRow = newRow;

        const int newHeight = width ? (width + newCols - 1) / newCols : 1;
        int newRowEnd = newRow;
        int newRowStart = newRow - newHeight + 1;
        const int spareRows = newRows - finalBlankRow;
        if (newRowStart < 0 && spareRows >= 0 &&
            (!active || newCursor.row == -1 || newCursor.row - newRowStart < newRows)) {
            // Move what is placed down into the blank rows at the bottom to make this line fit.
            const int downwards = std::min(-newRowStart, spareRows);
            const int rowCount = newRows - downwards;
            std::rotate(next.begin(), next.begin() + rowCount, next.end());
            std::rotate(nextInfo.begin(), nextInfo.begin() + rowCount, nextInfo.end());
            newRow += downwards;
            newRowStart += downwards;
            newRowEnd += downwards;
            if (newCursor.row >= 0) newCursor.row += downwards;
            finalBlankRow += downwards;
        }

        if (newRowStart < 0) {
            if (oldRowStart <= oldCursor.row && oldCursor.row < oldRowEnd)
                newCursor = VTermPos{0, std::min(oldCursor.col, newCols - 1)};
            // The whole line that does not fit goes to the scrollback, unless the cursor is on it.
            if (!active || oldCursor.row < oldRowStart || oldCursor.row > oldRowEnd) oldRow = oldRowEnd;
            break;
        }

        int oldCol = 0;
        oldRow = oldRowStart;
        for (newRow = newRowStart; newRow <= newRowEnd; ++newRow) {
            int count = std::min(width, newCols);
            width -= count;
            int newCol = 0;
            ScreenRow& target = next[static_cast<size_t>(newRow)];
            for (; count > 0; --count, ++newCol) {
                copyCell(target, newCol, buffer[static_cast<size_t>(oldRow)], oldCol);
                if (oldCursor.row == oldRow && oldCursor.col == oldCol) newCursor = VTermPos{newRow, newCol};
                if (++oldCol == oldCols) {
                    ++oldRow;
                    oldCol = 0;
                }
            }
            // A cursor past the text of its row keeps its distance from the text's end.
            if (oldRow <= oldRowEnd && oldCursor.row == oldRow && oldCursor.col >= oldCol)
                newCursor = VTermPos{newRow, std::min(oldCursor.col - oldCol + newCol, newCols - 1)};
            clearRow(target, newCol, newCols, blank);
            nextInfo[static_cast<size_t>(newRow)] = VTermLineInfo{};
            nextInfo[static_cast<size_t>(newRow)].continuation = newRow > newRowStart;
        }
        oldRow = oldRowStart - 1;
        newRow = newRowStart - 1;
    }

    // A cursor that would have left the top of the screen stays in its first row.
    if (oldCursor.row <= oldRow) newCursor = VTermPos{0, std::min(oldCursor.col, newCols - 1)};
    if (active && (newCursor.row == -1 || newCursor.col == -1))
        newCursor = VTermPos{std::clamp(oldCursor.row, 0, newRows - 1), std::clamp(oldCursor.col, 0, newCols - 1)};

    if (oldRow >= 0 && primary && scrollback_)
        for (int row = 0; row <= oldRow; ++row) pushToScrollback(buffer[static_cast<size_t>(row)], continues(row));

    if (primary && scrollback_) {
        for (; newRow >= 0; --newRow) {
            bool continuation = false;
            if (!popFromScrollback(next[static_cast<size_t>(newRow)], newCols, continuation)) break;
            nextInfo[static_cast<size_t>(newRow)] = VTermLineInfo{};
            nextInfo[static_cast<size_t>(newRow)].continuation = continuation;
        }
    }
    if (newRow >= 0) {
        // Move the rows up to the top and blank the rest.
        const int moveRows = newRows - newRow - 1;
        std::rotate(next.begin(), next.begin() + newRow + 1, next.end());
        std::rotate(nextInfo.begin(), nextInfo.begin() + newRow + 1, nextInfo.end());
        newCursor.row -= newRow + 1;
        for (int row = moveRows; row < newRows; ++row) {
            clearRow(next[static_cast<size_t>(row)], 0, newCols, blank);
            nextInfo[static_cast<size_t>(row)] = VTermLineInfo{};
        }
    }

    buffer.swap(next);
    auto* info = static_cast<VTermLineInfo*>(allocator.malloc(sizeof(VTermLineInfo) * static_cast<size_t>(newRows), nullptr));
    std::copy(nextInfo.begin(), nextInfo.end(), info);
    if (fields.lineinfos[index]) allocator.free(fields.lineinfos[index], nullptr);
    fields.lineinfos[index] = info;
    if (active) fields.pos = newCursor;
}

} // namespace ovrin
