#pragma once

#include "lumo/Color.h"
#include "terminal/TerminalCell.h"
#include "terminal/TerminalRow.h"
#include "terminal/TerminalScreen.h"

#include <vterm.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ovrin {

class Scrollback;

// Rows changed since the damage was last taken: [top, bottom), empty when top >= bottom.
struct TerminalDamage {
    int top = 0;
    int bottom = 0;
    bool empty() const { return top >= bottom; }
};

// One terminal: libvterm's parser and state layer turn the remote shell's bytes into changes of our own screen store
// (TerminalScreen), and encoded keys back into bytes. UI thread only. Everything else reads the screen through
// cellAt, readRow and cellText.
class TerminalEmulator final {
public:
    using OutputCallback = std::function<void(const char*, size_t)>;
    using BellCallback = std::function<void()>;

    // Throws std::runtime_error "vterm_new() failed" when libvterm cannot create the terminal.
    TerminalEmulator(int rows, int cols);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    void write(const char* bytes, size_t length);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void resize(int rows, int cols);

    void setOutputCallback(OutputCallback callback) { onOutput_ = std::move(callback); }
    void setBellCallback(BellCallback callback) { onBell_ = std::move(callback); }
    void setDefaultColors(lumo::Color fg, lumo::Color bg);
    // Palette entries 0..15 of libvterm (the colour scheme's ANSI colours).
    void setPaletteColor(int index, lumo::Color color);
    // Not owned; may be null (lines then scroll away and a taller screen gets none back).
    void setScrollback(Scrollback* scrollback);

    std::string rowText(int row) const;
    // The cell at a screen position in the program's form; an empty default cell outside the screen.
    TerminalCell cellAt(int row, int col) const;
    // One screen row as it is drawn (see TerminalRow), into out's storage; empty outside the screen.
    void readRow(int row, TerminalRow& out) const;
    // Every code point of one cell (base and combining marks) in UTF-8; empty for an empty cell, the right half
    // of a wide character, or a position outside the screen.
    std::string cellText(int row, int col) const;
    // The screen row carries on the line of the row above it (that row wrapped into it); for row 0, the newest
    // scrollback row wrapped into it. False outside the screen.
    bool rowContinues(int row) const;
    bool altScreen() const { return altScreen_; }

    // While a batch is open, output is gathered and handed to the output callback once when it closes, so a
    // paste or a typed string reaches the host as one piece instead of one call per character. Batches nest.
    void beginOutputBatch() { ++batchDepth_; }
    void endOutputBatch();

    void keyboardKey(int vtermKey, int vtermModifier);
    void keyboardUnichar(uint32_t codepoint, int vtermModifier);
    void pasteStart();
    void pasteEnd();

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    const TerminalScreen& screen() const { return *screen_; }
    int cursorRow() const { return cursorRow_; }
    int cursorCol() const { return cursorCol_; }
    bool cursorVisible() const { return cursorVisible_; }
    bool cursorBlink() const { return cursorBlink_; }
    int cursorShape() const { return cursorShape_; }
    const std::string& title() const { return title_; }
    lumo::Color defaultFg() const { return defaultFg_; }
    lumo::Color defaultBg() const { return defaultBg_; }
    Scrollback* scrollback() const { return scrollback_; }

    // Set by every damage, cursor move, resize and scrollback change since the last takeChanged().
    bool changed() const { return changed_; }
    bool takeChanged();
    // Screen rows damaged since the last takeDamage(); a scroll or resize damages the whole screen.
    TerminalDamage takeDamage();

private:
    static int onPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user);
    static int onPutGlyphs(const VTermGlyphInfo* info, const uint32_t chars[], int count, VTermPos pos, void* user);
    static int onMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void* user);
    static int onScrollRect(VTermRect rect, int downward, int rightward, void* user);
    static int onErase(VTermRect rect, int selective, void* user);
    static int onSetPenAttr(VTermAttr attr, VTermValue* val, void* user);
    static int onSetTermProp(VTermProp prop, VTermValue* val, void* user);
    static int onBell(void* user);
    static int onResize(int rows, int cols, VTermStateFields* fields, void* user);
    static int onSetLineInfo(int row, const VTermLineInfo* now, const VTermLineInfo* before, void* user);
    static int onClearScrollback(void* user);
    static void onOutputBytes(const char* s, size_t len, void* user);

    // Widens the damage by these rows and marks the screen changed.
    void damageRows(int top, int bottom);
    // Widens the damage only: what the view is about to paint is no change to wake the loop for.
    void widenDamage(int top, int bottom);
    void refreshColors();

    VTerm* vt_ = nullptr;
    VTermState* state_ = nullptr;
    std::unique_ptr<TerminalScreen> screen_;
    // The palette as RGB: the scheme's sixteen colours, then libvterm's colour cube and grey ramp.
    std::array<lumo::Color, 256> palette_{};
    int rows_;
    int cols_;
    int cursorRow_ = 0;
    int cursorCol_ = 0;
    bool cursorVisible_ = true;
    bool cursorBlink_ = false;
    int cursorShape_ = 1;
    bool altScreen_ = false;
    std::string title_;
    // The title being assembled from its fragments as the host's bytes arrive.
    std::string titleBuffer_;
    bool changed_ = true;
    TerminalDamage damage_;
    int damagedCursorRow_ = 0;
    int damagedCursorCol_ = 0;
    OutputCallback onOutput_;
    BellCallback onBell_;
    Scrollback* scrollback_ = nullptr;
    lumo::Color defaultFg_ = 0xffe5e5e5;
    lumo::Color defaultBg_ = 0xff1e1e1e;
    bool keypadEnter_ = false;
    int batchDepth_ = 0;
    std::string batch_;
};

} // namespace ovrin
