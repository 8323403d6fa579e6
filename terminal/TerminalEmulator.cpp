#include "terminal/TerminalEmulator.h"

#include "app/platform/LogEscape.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalText.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

namespace ovrin {
namespace {

// Longest title kept; the rest of a longer one is dropped.
constexpr size_t kMaxTitleBytes = 4096;

VTermColor rgbColor(lumo::Color c) {
    VTermColor v;
    vterm_color_rgb(&v, lumo::red(c), lumo::green(c), lumo::blue(c));
    return v;
}

} // namespace

TerminalEmulator::TerminalEmulator(int rows, int cols) : rows_(std::max(1, rows)), cols_(std::max(1, cols)) {
    vt_ = vterm_new(rows_, cols_);
    if (!vt_) throw std::runtime_error("vterm_new() failed");
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &TerminalEmulator::onOutputBytes, this);

    screen_ = vterm_obtain_screen(vt_);
    installCallbacks();
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
    vterm_screen_enable_reflow(screen_, true);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    damage_ = {0, rows_};
    spdlog::info("TerminalEmulator: created {}x{}", cols_, rows_);
}

TerminalEmulator::~TerminalEmulator() {
    vterm_free(vt_);
}

void TerminalEmulator::installCallbacks() {
    VTermScreenCallbacks callbacks{};
    callbacks.damage = &TerminalEmulator::onDamage;
    callbacks.movecursor = &TerminalEmulator::onMoveCursor;  // moverect stays unset: scrolls come as damage
    callbacks.settermprop = &TerminalEmulator::onSetTermProp;
    callbacks.bell = &TerminalEmulator::onBell;
    callbacks.resize = &TerminalEmulator::onResize;
    // libvterm prepares every line it scrolls off for the push callback; without a ring nobody wants them.
    if (scrollback_) {
        callbacks.sb_pushline4 = &TerminalEmulator::onPushLine;
        callbacks.sb_popline4 = &TerminalEmulator::onPopLine;
        callbacks.sb_clear = &TerminalEmulator::onClearScrollback;
    }
    callbacks_ = callbacks;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
}

void TerminalEmulator::setScrollback(Scrollback* scrollback) {
    scrollback_ = scrollback;
    installCallbacks();
}

void TerminalEmulator::write(const char* bytes, size_t length) {
    if (length == 0) return;
    vterm_input_write(vt_, bytes, length);
    vterm_screen_flush_damage(screen_);
}

void TerminalEmulator::resize(int rows, int cols) {
    rows = std::max(1, rows);
    cols = std::max(1, cols);
    if (rows == rows_ && cols == cols_) return;
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    vterm_screen_flush_damage(screen_);
    // The rows that stayed in the scrollback take the new width too; a line whose end is on the screen keeps the
    // blanks where it wrapped.
    if (scrollback_)
        scrollback_->reflow(cols, !altScreen_ && vterm_state_get_lineinfo(vterm_obtain_state(vt_), 0)->continuation);
    // Reflow moves the cursor with its text without reporting a move.
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    cursorRow_ = cursor.row;
    cursorCol_ = cursor.col;
    damageRows(0, rows_);
    spdlog::debug("TerminalEmulator: resized to {}x{}", cols, rows);
}

void TerminalEmulator::setDefaultColors(lumo::Color fg, lumo::Color bg) {
    defaultFg_ = fg;
    defaultBg_ = bg;
    damageRows(0, rows_);
}

void TerminalEmulator::setPaletteColor(int index, lumo::Color color) {
    if (index < 0 || index > 255) return;
    const VTermColor c = rgbColor(color);
    vterm_state_set_palette_color(vterm_obtain_state(vt_), index, &c);
    damageRows(0, rows_);
}

lumo::Color TerminalEmulator::resolve(VTermColor color, bool isFg) const {
    if (isFg ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return isFg ? defaultFg_ : defaultBg_;
    if (VTERM_COLOR_IS_INDEXED(&color)) vterm_screen_convert_color_to_rgb(screen_, &color);
    return lumo::rgba(color.rgb.red, color.rgb.green, color.rgb.blue);
}

TerminalCell TerminalEmulator::cellFromVterm(const VTermScreenCell& cell) const {
    TerminalCell out;
    out.codepoint = cell.chars[0];
    out.fg = resolve(cell.fg, true);
    out.bg = resolve(cell.bg, false);
    uint8_t f = 0;
    if (cell.attrs.bold) f |= TerminalCell::Bold;
    if (cell.attrs.italic) f |= TerminalCell::Italic;
    if (cell.attrs.underline) f |= TerminalCell::Underline;
    if (cell.attrs.strike) f |= TerminalCell::Strikethrough;
    if (cell.attrs.reverse) f |= TerminalCell::Reverse;
    if (cell.width >= 2) f |= TerminalCell::DoubleWidth;
    out.flags = f;
    return out;
}

std::string TerminalEmulator::rowText(int row) const {
    if (row < 0 || row >= rows_ || !screen_) return {};
    return bufferRowText(row, nullptr, *this);
}

TerminalCell TerminalEmulator::cellAt(int row, int col) const {
    VTermScreenCell cell;
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_ ||
        !vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell))
        return TerminalCell{0, defaultFg_, defaultBg_, 0};
    return cellFromVterm(cell);
}

void TerminalEmulator::readRow(int row, TerminalRow& out) const {
    out.cells.clear();
    out.combined.clear();
    out.marks.clear();
    if (row < 0 || row >= rows_ || !screen_) return;
    out.cells.resize(static_cast<size_t>(cols_));
    VTermScreenCell cell;
    for (int c = 0; c < cols_; ++c) {
        TerminalCell& t = out.cells[static_cast<size_t>(c)];
        if (!vterm_screen_get_cell(screen_, VTermPos{row, c}, &cell)) {
            t = TerminalCell{0, defaultFg_, defaultBg_, 0};
            continue;
        }
        t = cellFromVterm(cell);
        if (cell.attrs.bold) {
            // Bold shows as bright: the text colour, when it is one of the eight basic palette entries, takes the
            // entry eight further on. Rows in the scrollback keep the colour they had instead.
            VTermColor& text = cell.attrs.reverse ? cell.bg : cell.fg;
            if (VTERM_COLOR_IS_INDEXED(&text) && !VTERM_COLOR_IS_DEFAULT_FG(&text) && text.indexed.idx < 8) {
                text.indexed.idx += 8;
                (cell.attrs.reverse ? t.bg : t.fg) = resolve(text, true);
            }
        }
        if (cell.chars[0] == 0 || cell.chars[0] == TerminalCell::kWideTail || cell.chars[1] == 0) continue;
        TerminalRow::Combined combined{c, static_cast<int>(out.marks.size()), 0};
        for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i, ++combined.count)
            out.marks.push_back(cell.chars[i]);
        out.combined.push_back(combined);
    }
}

std::string TerminalEmulator::cellText(int row, int col) const {
    VTermScreenCell cell;
    std::string text;
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_ ||
        !vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell))
        return text;
    if (cell.chars[0] == TerminalCell::kWideTail) return text;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) appendUtf8(text, cell.chars[i]);
    return text;
}

void TerminalEmulator::keyboardKey(int vtermKey, int vtermModifier) {
    // libvterm sends line feed for keypad Enter outside application keypad mode, which programs read as Ctrl+J;
    // terminals send carriage return there, as for the main Enter key.
    keypadEnter_ = vtermKey == VTERM_KEY_KP_ENTER;
    vterm_keyboard_key(vt_, static_cast<VTermKey>(vtermKey), static_cast<VTermModifier>(vtermModifier));
    keypadEnter_ = false;
}

void TerminalEmulator::keyboardUnichar(uint32_t codepoint, int vtermModifier) {
    vterm_keyboard_unichar(vt_, codepoint, static_cast<VTermModifier>(vtermModifier));
}

void TerminalEmulator::pasteStart() { vterm_keyboard_start_paste(vt_); }

void TerminalEmulator::pasteEnd() { vterm_keyboard_end_paste(vt_); }

void TerminalEmulator::endOutputBatch() {
    if (batchDepth_ == 0 || --batchDepth_ > 0) return;
    std::string bytes;
    bytes.swap(batch_);
    if (!bytes.empty() && onOutput_) onOutput_(bytes.data(), bytes.size());
}

bool TerminalEmulator::takeChanged() {
    const bool was = changed_;
    changed_ = false;
    return was;
}

TerminalDamage TerminalEmulator::takeDamage() {
    // The cursor is drawn over its cell: the row it left and the row it is on both need painting again.
    if (cursorRow_ != damagedCursorRow_ || cursorCol_ != damagedCursorCol_) {
        damageRows(damagedCursorRow_, damagedCursorRow_ + 1);
        damageRows(cursorRow_, cursorRow_ + 1);
        damagedCursorRow_ = cursorRow_;
        damagedCursorCol_ = cursorCol_;
    }
    const TerminalDamage d = damage_;
    damage_ = {};
    return d;
}

void TerminalEmulator::damageRows(int top, int bottom) {
    top = std::max(0, top);
    bottom = std::min(rows_, bottom);
    if (top < bottom) {
        if (damage_.empty()) damage_ = {top, bottom};
        else damage_ = {std::min(damage_.top, top), std::max(damage_.bottom, bottom)};
    }
    changed_ = true;
}

int TerminalEmulator::onDamage(VTermRect rect, void* user) {
    static_cast<TerminalEmulator*>(user)->damageRows(rect.start_row, rect.end_row);
    return 0;
}

int TerminalEmulator::onMoveCursor(VTermPos pos, VTermPos, int, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    // Called for every character printed: only note the position; takeDamage adds the cursor's rows.
    self->cursorRow_ = pos.row;
    self->cursorCol_ = pos.col;
    self->changed_ = true;
    return 0;
}

int TerminalEmulator::onSetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: self->cursorVisible_ = val->boolean; break;
    case VTERM_PROP_CURSORBLINK: self->cursorBlink_ = val->boolean; break;
    case VTERM_PROP_CURSORSHAPE: self->cursorShape_ = val->number; break;
    case VTERM_PROP_ALTSCREEN: self->altScreen_ = val->boolean; break;
    case VTERM_PROP_TITLE: {
        // The title arrives in fragments as the host's bytes come in; it takes effect when the last one is in.
        const VTermStringFragment& f = val->string;
        if (f.initial) self->titleBuffer_.clear();
        if (f.str && self->titleBuffer_.size() < kMaxTitleBytes)
            self->titleBuffer_.append(f.str, std::min(f.len, kMaxTitleBytes - self->titleBuffer_.size()));
        if (f.final) {
            self->title_ = self->titleBuffer_;
            spdlog::debug("Terminal title: {}", escapeForLog(self->title_));
        }
        break;
    }
    default: break;
    }
    return 0;
}

int TerminalEmulator::onBell(void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    spdlog::debug("Terminal: bell");
    if (self->onBell_) self->onBell_();
    return 0;
}

int TerminalEmulator::onResize(int rows, int cols, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->rows_ = rows;
    self->cols_ = cols;
    self->damageRows(0, rows);
    return 0;
}

namespace {

// A cell that shows nothing: no character (or a plain space) on the default background without line attributes.
bool isPlainBlank(const VTermScreenCell& c) {
    return (c.chars[0] == 0 || c.chars[0] == ' ') && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.reverse &&
           !c.attrs.underline && !c.attrs.strike;
}

} // namespace

int TerminalEmulator::onPushLine(int cols, const VTermScreenCell* cells, bool continuation, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    if (!self->scrollback_) return 0;
    // Trailing blank cells are not stored (unless the line wraps into the next row): most lines are short, and a
    // wide screen would otherwise keep a full row of empty cells per line. Readers treat cells past a stored line
    // as blank.
    int used = cols;
    while (used > 0 && isPlainBlank(cells[used - 1])) --used;
    Scrollback::Line line = self->scrollback_->takeOldestIfFull();
    line.resize(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) line[static_cast<size_t>(c)] = self->cellFromVterm(cells[c]);
    self->scrollback_->pushLine(std::move(line), continuation, static_cast<size_t>(used));
    self->changed_ = true;
    return 1;
}

int TerminalEmulator::onPopLine(int cols, VTermScreenCell* cells, bool* continuation, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    if (!self->scrollback_) return 0;
    Scrollback::Line line;
    bool continues = false;
    if (!self->scrollback_->popLine(line, cols, continues)) return 0;
    *continuation = continues;
    // Cells past the stored line come back blank in the terminal's default colours.
    VTermColor defaultFg, defaultBg;
    vterm_state_get_default_colors(vterm_obtain_state(self->vt_), &defaultFg, &defaultBg);
    for (int c = 0; c < cols; ++c) {
        VTermScreenCell& out = cells[c];
        out = VTermScreenCell{};
        out.width = 1;
        if (c >= static_cast<int>(line.size())) {
            out.fg = defaultFg;
            out.bg = defaultBg;
            continue;
        }
        const TerminalCell& in = line[static_cast<size_t>(c)];
        out.chars[0] = in.codepoint;
        if (in.flags & TerminalCell::DoubleWidth) {
            // A wide character needs the cell after it; one that would land in the last column (the screen got
            // narrower since the line was stored) cannot be shown and becomes a blank.
            if (c + 1 < cols) out.width = 2;
            else out.chars[0] = ' ';
        }
        out.attrs.bold = (in.flags & TerminalCell::Bold) ? 1 : 0;
        out.attrs.italic = (in.flags & TerminalCell::Italic) ? 1 : 0;
        out.attrs.underline = (in.flags & TerminalCell::Underline) ? VTERM_UNDERLINE_SINGLE : VTERM_UNDERLINE_OFF;
        out.attrs.strike = (in.flags & TerminalCell::Strikethrough) ? 1 : 0;
        out.attrs.reverse = (in.flags & TerminalCell::Reverse) ? 1 : 0;
        out.fg = rgbColor(in.fg);
        out.bg = rgbColor(in.bg);
    }
    self->changed_ = true;
    return 1;
}

// CSI 3 J: the host erases the saved lines. Lines scrolled off before it belong to the erased history; later ones
// are kept.
int TerminalEmulator::onClearScrollback(void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    if (self->scrollback_ && self->scrollback_->size() > 0) {
        self->scrollback_->clear();
        self->changed_ = true;
    }
    return 1;
}

void TerminalEmulator::onOutputBytes(const char* s, size_t len, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    if (!self->onOutput_) return;
    if (self->keypadEnter_ && len == 1 && s[0] == '\n') s = "\r";
    if (self->batchDepth_ > 0) self->batch_.append(s, len);
    else self->onOutput_(s, len);
}

} // namespace ovrin
