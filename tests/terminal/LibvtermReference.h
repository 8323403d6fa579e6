/*
 * Drives libvterm with bytes and resizes, moves lines between its screen and a `Scrollback`
 * through callbacks, and renders both terminals as text to compare them. A test gives the same
 * calls in the same order to the reference and the emulator, then asks `firstDifference`, which
 * gets its cell strings from `referenceCell` and `ourCell`. Each side needs a `Scrollback` of its
 * own, since both write to it.
 */
#pragma once

// The terminal as libvterm's own screen layer keeps it, with a scrollback of ours attached the way the emulator
// used to attach it, for comparing our screen store with it cell by cell: the same bytes and resizes go to both.

#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalScreen.h"

#include <fmt/format.h>
#include <vterm.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace ovrin::test {

class LibvtermReference {
public:
    LibvtermReference(int rows, int cols, Scrollback* scrollback) : scrollback_(scrollback) {
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.sb_pushline4 = &LibvtermReference::pushLine;
        callbacks_.sb_popline4 = &LibvtermReference::popLine;
        callbacks_.sb_clear = &LibvtermReference::clearLines;
        callbacks_.settermprop = &LibvtermReference::setTermProp;
        if (!scrollback_) callbacks_.sb_pushline4 = nullptr, callbacks_.sb_popline4 = nullptr;
        // libvterm keeps the address of the callback table and of this object, so both must stay
        // where they are until `vterm_free`.
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
        vterm_screen_enable_reflow(screen_, true);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    // Frees the screen and the state too, as they belong to the terminal.
    ~LibvtermReference() { vterm_free(vt_); }
    // A copy would free the same terminal twice, and the callbacks would still point at the first
    // object.
    LibvtermReference(const LibvtermReference&) = delete;
    LibvtermReference& operator=(const LibvtermReference&) = delete;

    void write(std::string_view bytes) {
        vterm_input_write(vt_, bytes.data(), bytes.size());
        // Damage is merged and held back, so it is flushed after each write to leave nothing
        // pending when cells are read.
        vterm_screen_flush_damage(screen_);
    }

    void resize(int rows, int cols) {
        // The order matters: resizing may push or pop lines through the callbacks, and only then
        // is the scrollback rewrapped to the new width. The line info is read afterwards too,
        // because row 0 may be a different line by then. On the alternate screen the top row does
        // not carry on from the scrollback, so it never counts as a continuation.
        vterm_set_size(vt_, rows, cols);
        vterm_screen_flush_damage(screen_);
        VTermState* state = vterm_obtain_state(vt_);
        if (scrollback_) scrollback_->reflow(cols, !altScreen_ && vterm_state_get_lineinfo(state, 0)->continuation);
    }

    VTermScreen* screen() const { return screen_; }
    VTermState* state() const { return vterm_obtain_state(vt_); }
    void size(int& rows, int& cols) const { vterm_get_size(vt_, &rows, &cols); }

private:
    // Keeps only the first code point of a cell and turns its colours into plain RGB, so combining
    // marks and the difference between default, indexed and direct colours are lost in the
    // scrollback.
    static TerminalCell toCell(VTermScreen* screen, const VTermScreenCell& c) {
        // Defaults are tested first, since a default colour also carries an ordinary colour value.
        // The colour is taken by value, so converting it leaves the cell alone.
        const auto resolve = [&](VTermColor color, bool isFg) -> lumo::Color {
            if (isFg ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
                return isFg ? kDefaultFg : kDefaultBg;
            if (VTERM_COLOR_IS_INDEXED(&color)) vterm_screen_convert_color_to_rgb(screen, &color);
            return lumo::rgba(color.rgb.red, color.rgb.green, color.rgb.blue);
        };
        uint8_t f = 0;
        if (c.attrs.bold) f |= TerminalCell::Bold;
        if (c.attrs.italic) f |= TerminalCell::Italic;
        if (c.attrs.underline) f |= TerminalCell::Underline;
        if (c.attrs.strike) f |= TerminalCell::Strikethrough;
        if (c.attrs.reverse) f |= TerminalCell::Reverse;
        if (c.width >= 2) f |= TerminalCell::DoubleWidth;
        return TerminalCell{c.chars[0], resolve(c.fg, true), resolve(c.bg, false), f};
    }

    // A blank counts as unused only if nothing of it would show: a coloured background, reverse,
    // underline or strike keeps it. The foreground colour does not matter.
    static bool isPlainBlank(const VTermScreenCell& c) {
        return (c.chars[0] == 0 || c.chars[0] == ' ') && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.reverse &&
               !c.attrs.underline && !c.attrs.strike;
    }

    static int pushLine(int cols, const VTermScreenCell* cells, bool continuation, void* user) {
        auto* self = static_cast<LibvtermReference*>(user);
        // Counts columns up to the last cell that shows something: "a b" on a 10-column row gives
        // 3, with the inner space kept. All 10 cells are still stored, and the count goes along
        // with them.
        int used = cols;
        while (used > 0 && isPlainBlank(cells[used - 1])) --used;
        Scrollback::Line line(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) line[static_cast<size_t>(c)] = toCell(self->screen_, cells[c]);
        self->scrollback_->pushLine(std::move(line), continuation, static_cast<size_t>(used));
        return 1;
    }

    static int popLine(int cols, VTermScreenCell* cells, bool* continuation, void* user) {
        auto* self = static_cast<LibvtermReference*>(user);
        Scrollback::Line line;
        bool continues = false;
        // Returning 0 tells libvterm that there is no line to take back.
        if (!self->scrollback_->popLine(line, cols, continues)) return 0;
        *continuation = continues;
        VTermColor defaultFg, defaultBg;
        vterm_state_get_default_colors(vterm_obtain_state(self->vt_), &defaultFg, &defaultBg);
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell& out = cells[c];
            out = VTermScreenCell{};
            out.width = 1;
            // Columns past the end of a shorter line become empty cells in the default colours.
            if (c >= static_cast<int>(line.size())) {
                out.fg = defaultFg;
                out.bg = defaultBg;
                continue;
            }
            const TerminalCell& in = line[static_cast<size_t>(c)];
            out.chars[0] = in.codepoint;
            // A wide character in the last column has no room for its right half, so it becomes a
            // space of width 1.
            if (in.flags & TerminalCell::DoubleWidth) {
                if (c + 1 < cols) out.width = 2;
                else out.chars[0] = ' ';
            }
            out.attrs.bold = (in.flags & TerminalCell::Bold) ? 1 : 0;
            out.attrs.italic = (in.flags & TerminalCell::Italic) ? 1 : 0;
            // The stored flag only says underlined or not, so a double or curly underline comes
            // back as a single one.
            out.attrs.underline = (in.flags & TerminalCell::Underline) ? VTERM_UNDERLINE_SINGLE : VTERM_UNDERLINE_OFF;
            out.attrs.strike = (in.flags & TerminalCell::Strikethrough) ? 1 : 0;
            out.attrs.reverse = (in.flags & TerminalCell::Reverse) ? 1 : 0;
            // Colours come back as direct RGB, so a default foreground that went through the
            // scrollback reads as "#e5e5e5" and no longer as "dfg".
            vterm_color_rgb(&out.fg, lumo::red(in.fg), lumo::green(in.fg), lumo::blue(in.fg));
            vterm_color_rgb(&out.bg, lumo::red(in.bg), lumo::green(in.bg), lumo::blue(in.bg));
        }
        return 1;
    }

    // Says yes to every mode, so the state keeps them.
    static int setTermProp(VTermProp prop, VTermValue* val, void* user) {
        if (prop == VTERM_PROP_ALTSCREEN) static_cast<LibvtermReference*>(user)->altScreen_ = val->boolean;
        return 1;
    }

    static int clearLines(void* user) {
        static_cast<LibvtermReference*>(user)->scrollback_->clear();
        return 1;
    }

public:
    // Scrollback lines are compared by their resolved colours, so these two must equal the
    // emulator's defaults or untouched text would differ.
    static constexpr lumo::Color kDefaultFg = 0xffe5e5e5;
    static constexpr lumo::Color kDefaultBg = 0xff1e1e1e;

private:
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    Scrollback* scrollback_;
    bool altScreen_ = false;
};

// Names the kind of colour as well as its value: palette entry 1 gives "i1", which does not match
// a direct colour that looks the same.
inline std::string colorText(const VTermColor& c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return "dfg";
    if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return "dbg";
    if (VTERM_COLOR_IS_INDEXED(&c)) return fmt::format("i{}", c.indexed.idx);
    return fmt::format("#{:02x}{:02x}{:02x}", c.rgb.red, c.rgb.green, c.rgb.blue);
}

// One cell as text: its code points, width, attributes and colours. The right half of a wide character holds only
// the marker: libvterm leaves whatever pen the cell had there.
inline std::string cellText(const uint32_t* chars, int count, int width, const VTermScreenCellAttrs& a,
                            const VTermColor& fg, const VTermColor& bg) {
    std::string out;
    for (int i = 0; i < count; ++i) out += fmt::format("{:x}.", chars[i]);
    if (count > 0 && chars[0] == TerminalCell::kWideTail) return out;
    // The unary plus turns each bit-field into an int, as a bit-field cannot be bound to the
    // references that `fmt::format` takes.
    out += fmt::format(" w{} b{}u{}i{}k{}r{}c{}s{}f{}m{}l{} d{}{} {} {}", width, +a.bold, +a.underline, +a.italic,
                       +a.blink, +a.reverse, +a.conceal, +a.strike, +a.font, +a.small, +a.baseline, +a.dwl, +a.dhl,
                       colorText(fg), colorText(bg));
    return out;
}

inline std::string referenceCell(const LibvtermReference& ref, int row, int col) {
    VTermScreenCell c;
    if (!vterm_screen_get_cell(ref.screen(), VTermPos{row, col}, &c)) return "-";
    // An empty cell gives 0 code points. The limit is tested first, so a full cell is not read
    // past its end.
    int n = 0;
    while (n < VTERM_MAX_CHARS_PER_CELL && c.chars[n]) ++n;
    return cellText(c.chars, n, c.width, c.attrs, c.fg, c.bg);
}

inline std::string ourCell(const TerminalEmulator& emu, int row, int col) {
    const ScreenCell* c = emu.screen().rawCell(row, col);
    if (!c) return "-";
    uint32_t chars[VTERM_MAX_CHARS_PER_CELL];
    const int n = emu.screen().cellChars(row, col, chars);
    // Our store has no width field: a cell is wide when its right neighbour holds the marker. A
    // null neighbour means width 1.
    const ScreenCell* next = emu.screen().rawCell(row, col + 1);
    VTermScreenCellAttrs a{};
    a.bold = c->pen.bold;
    a.underline = c->pen.underline;
    a.italic = c->pen.italic;
    a.blink = c->pen.blink;
    // Reverse comes from the flags `cellAt` returns, while the other attributes are taken from the
    // raw pen.
    a.reverse = (emu.cellAt(row, col).flags & TerminalCell::Reverse) ? 1 : 0;
    a.conceal = c->pen.conceal;
    a.strike = c->pen.strike;
    a.font = c->pen.font;
    a.small = c->pen.small;
    a.baseline = c->pen.baseline;
    a.dwl = c->pen.dwl;
    a.dhl = c->pen.dhl;
    return cellText(chars, n, next && next->ch == TerminalCell::kWideTail ? 2 : 1, a, c->pen.fg, c->pen.bg);
}

// One text line per scrollback line, led by "+" if it continues the one before and "|" if not. A
// plain "a" in the default colours reads " 61/ffe5e5e5/ff1e1e1e/0"; the right half of a wide
// character is only " >", so its colours are not compared.
inline std::string scrollbackText(const Scrollback& sb) {
    std::string out;
    for (int i = 0; i < sb.size(); ++i) {
        out += sb.continues(i) ? "+" : "|";
        const auto& line = sb.line(i);
        for (size_t c = 0; c < line.size(); ++c) {
            const TerminalCell& cell = line[c];
            if (cell.codepoint == TerminalCell::kWideTail) out += " >";
            else out += fmt::format(" {:x}/{:x}/{:x}/{:x}", cell.codepoint, cell.fg, cell.bg, cell.flags);
        }
        out += '\n';
    }
    return out;
}

// The first difference between the two screens (size, cursor, cells) and scrollbacks, or empty when they agree.
inline std::string firstDifference(const LibvtermReference& ref, const Scrollback* refLines,
                                   const TerminalEmulator& emu) {
    int rows = 0, cols = 0;
    ref.size(rows, cols);
    if (rows != emu.rows() || cols != emu.cols())
        return fmt::format("size {}x{} here, {}x{} in libvterm", emu.rows(), emu.cols(), rows, cols);
    VTermPos cursor;
    vterm_state_get_cursorpos(ref.state(), &cursor);
    if (cursor.row != emu.cursorRow() || cursor.col != emu.cursorCol())
        return fmt::format("cursor {},{} here, {},{} in libvterm", emu.cursorRow(), emu.cursorCol(), cursor.row,
                           cursor.col);
    // The sizes are known to be equal here, so one pair of bounds serves both screens.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const std::string ours = ourCell(emu, r, c), theirs = referenceCell(ref, r, c);
            if (ours != theirs) return fmt::format("cell {},{}: [{}] here, [{}] in libvterm", r, c, ours, theirs);
        }
    // Scrollbacks are compared only when both sides have one.
    if (refLines && emu.scrollback()) {
        const std::string ours = scrollbackText(*emu.scrollback()), theirs = scrollbackText(*refLines);
        if (ours != theirs) return "scrollback here:\n" + ours + "in libvterm:\n" + theirs;
    }
    return {};
}

} // namespace ovrin::test
