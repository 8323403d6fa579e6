#include "terminal/TerminalEmulator.h"

#include "app/platform/LogEscape.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalText.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace ovrin {
namespace {

// Longest title kept; the rest of a longer one is dropped.
constexpr size_t kMaxTitleBytes = 4096;

// libvterm frees the line info our screen hands back on a resize with the allocator it was built with: this one.
void* zeroedAlloc(size_t size, void*) { return std::calloc(1, size); }
void plainFree(void* ptr, void*) { std::free(ptr); }
constexpr VTermAllocatorFunctions kAllocator{&zeroedAlloc, &plainFree};

VTermColor rgbColor(lumo::Color c) {
    VTermColor v;
    vterm_color_rgb(&v, lumo::red(c), lumo::green(c), lumo::blue(c));
    return v;
}

} // namespace

TerminalEmulator::TerminalEmulator(int rows, int cols) : rows_(std::max(1, rows)), cols_(std::max(1, cols)) {
    VTermBuilder builder{};
    builder.rows = rows_;
    builder.cols = cols_;
    builder.allocator = &kAllocator;
    vt_ = vterm_build(&builder);
    if (!vt_) throw std::runtime_error("vterm_new() failed");
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &TerminalEmulator::onOutputBytes, this);

    state_ = vterm_obtain_state(vt_);
    screen_ = std::make_unique<TerminalScreen>(state_, rows_, cols_);
    refreshColors();
    static constexpr VTermStateCallbacks callbacks{
        .putglyph = &TerminalEmulator::onPutGlyph,
        .movecursor = &TerminalEmulator::onMoveCursor,
        .scrollrect = &TerminalEmulator::onScrollRect,
        .moverect = nullptr,  // every scroll goes through scrollrect
        .erase = &TerminalEmulator::onErase,
        .initpen = nullptr,
        .setpenattr = &TerminalEmulator::onSetPenAttr,
        .settermprop = &TerminalEmulator::onSetTermProp,
        .bell = &TerminalEmulator::onBell,
        .resize = &TerminalEmulator::onResize,
        .setlineinfo = &TerminalEmulator::onSetLineInfo,
        .sb_clear = &TerminalEmulator::onClearScrollback,
        .putglyphs = &TerminalEmulator::onPutGlyphs,
    };
    vterm_state_set_callbacks(state_, &callbacks, this);
    vterm_state_reset(state_, 1);
    damage_ = {0, rows_};
    spdlog::info("TerminalEmulator: created {}x{}", cols_, rows_);
}

TerminalEmulator::~TerminalEmulator() {
    vterm_free(vt_);
}

void TerminalEmulator::setScrollback(Scrollback* scrollback) {
    scrollback_ = scrollback;
    screen_->setScrollback(scrollback);
}

void TerminalEmulator::write(const char* bytes, size_t length) {
    if (length == 0) return;
    vterm_input_write(vt_, bytes, length);
}

void TerminalEmulator::resize(int rows, int cols) {
    rows = std::max(1, rows);
    cols = std::max(1, cols);
    if (rows == rows_ && cols == cols_) return;
    vterm_set_size(vt_, rows, cols);
    rows_ = rows;
    cols_ = cols;
    // The rows that stayed in the scrollback take the new width too; a line whose end is on the screen keeps the
    // blanks where it wrapped.
    if (scrollback_)
        scrollback_->reflow(cols, !altScreen_ && vterm_state_get_lineinfo(state_, 0)->continuation);
    // Reflow moves the cursor with its text without reporting a move.
    VTermPos cursor;
    vterm_state_get_cursorpos(state_, &cursor);
    cursorRow_ = cursor.row;
    cursorCol_ = cursor.col;
    damageRows(0, rows_);
    spdlog::debug("TerminalEmulator: resized to {}x{}", cols, rows);
}

void TerminalEmulator::refreshColors() {
    for (int i = 0; i < 256; ++i) {
        VTermColor c;
        vterm_color_indexed(&c, static_cast<uint8_t>(i));
        vterm_state_convert_color_to_rgb(state_, &c);
        palette_[static_cast<size_t>(i)] = lumo::rgba(c.rgb.red, c.rgb.green, c.rgb.blue);
    }
    screen_->setColors(palette_, defaultFg_, defaultBg_);
}

void TerminalEmulator::setDefaultColors(lumo::Color fg, lumo::Color bg) {
    defaultFg_ = fg;
    defaultBg_ = bg;
    screen_->setColors(palette_, defaultFg_, defaultBg_);
    damageRows(0, rows_);
}

void TerminalEmulator::setPaletteColor(int index, lumo::Color color) {
    if (index < 0 || index > 255) return;
    const VTermColor c = rgbColor(color);
    vterm_state_set_palette_color(state_, index, &c);
    refreshColors();
    damageRows(0, rows_);
}

std::string TerminalEmulator::rowText(int row) const {
    if (row < 0 || row >= rows_) return {};
    return bufferRowText(row, nullptr, *this);
}

TerminalCell TerminalEmulator::cellAt(int row, int col) const { return screen_->cellAt(row, col); }

bool TerminalEmulator::rowContinues(int row) const {
    if (row < 0 || row >= rows_) return false;
    // The alternate screen never scrolls into the history, so its first row carries on nothing there.
    if (row == 0 && altScreen_) return false;
    return vterm_state_get_lineinfo(state_, row)->continuation;
}

void TerminalEmulator::readRow(int row, TerminalRow& out) const { screen_->readRow(row, out); }

std::string TerminalEmulator::cellText(int row, int col) const {
    std::string text;
    uint32_t chars[VTERM_MAX_CHARS_PER_CELL];
    const int n = screen_->cellChars(row, col, chars);
    if (n == 0 || chars[0] == TerminalCell::kWideTail) return text;
    for (int i = 0; i < n; ++i) appendUtf8(text, chars[i]);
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
    int top = 0, bottom = 0;
    screen_->takeDamage(top, bottom);
    // Taken as the view paints: nothing here may ask for another frame, or every frame would ask for the next.
    widenDamage(top, bottom);
    // The cursor is drawn over its cell: the row it left and the row it is on both need painting again.
    if (cursorRow_ != damagedCursorRow_ || cursorCol_ != damagedCursorCol_) {
        widenDamage(damagedCursorRow_, damagedCursorRow_ + 1);
        widenDamage(cursorRow_, cursorRow_ + 1);
        damagedCursorRow_ = cursorRow_;
        damagedCursorCol_ = cursorCol_;
    }
    const TerminalDamage d = damage_;
    damage_ = {};
    return d;
}

void TerminalEmulator::damageRows(int top, int bottom) {
    widenDamage(top, bottom);
    changed_ = true;
}

void TerminalEmulator::widenDamage(int top, int bottom) {
    top = std::max(0, top);
    bottom = std::min(rows_, bottom);
    if (top >= bottom) return;
    if (damage_.empty()) damage_ = {top, bottom};
    else damage_ = {std::min(damage_.top, top), std::max(damage_.bottom, bottom)};
}

int TerminalEmulator::onPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->screen_->putGlyph(*info, pos);
    self->changed_ = true;
    return 1;
}

int TerminalEmulator::onPutGlyphs(const VTermGlyphInfo* info, const uint32_t chars[], int count, VTermPos pos,
                                  void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->screen_->putGlyphs(*info, chars, count, pos);
    self->changed_ = true;
    return 1;
}

int TerminalEmulator::onScrollRect(VTermRect rect, int downward, int rightward, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->screen_->scrollRect(rect, downward, rightward);
    self->changed_ = true;
    return 1;
}

int TerminalEmulator::onErase(VTermRect rect, int selective, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->screen_->erase(rect, selective != 0);
    self->changed_ = true;
    return 1;
}

int TerminalEmulator::onSetPenAttr(VTermAttr attr, VTermValue* val, void* user) {
    static_cast<TerminalEmulator*>(user)->screen_->setPenAttr(attr, *val);
    return 1;
}

int TerminalEmulator::onSetLineInfo(int row, const VTermLineInfo* now, const VTermLineInfo* before, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->screen_->setLineInfo(row, *now, *before);
    self->changed_ = true;
    return 1;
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
    case VTERM_PROP_ALTSCREEN:
        self->altScreen_ = val->boolean;
        self->screen_->setAltScreen(val->boolean);
        break;
    case VTERM_PROP_REVERSE: self->screen_->setGlobalReverse(val->boolean); break;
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
    // libvterm keeps a mode only when this says yes: the alternate screen, cursor and mouse modes are reported back
    // to the host and decide what the next bytes do.
    self->changed_ = true;
    return 1;
}

int TerminalEmulator::onBell(void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    spdlog::debug("Terminal: bell");
    if (self->onBell_) self->onBell_();
    return 0;
}

int TerminalEmulator::onResize(int rows, int cols, VTermStateFields* fields, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->screen_->resize(rows, cols, *fields, kAllocator);
    self->rows_ = rows;
    self->cols_ = cols;
    self->damageRows(0, rows);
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
