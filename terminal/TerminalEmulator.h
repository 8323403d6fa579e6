#pragma once

#include "lumo/Color.h"
#include "terminal/TerminalCell.h"
#include "terminal/TerminalRow.h"

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <functional>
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

// One libvterm terminal: turns the remote shell's bytes into a screen of cells and encoded keys back into bytes.
// UI thread only. Everything else reads the screen through cellAt, readRow and cellText, so libvterm stays here.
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
    TerminalCell cellFromVterm(const VTermScreenCell& cell) const;
    // The cell at a screen position in the program's form; an empty default cell outside the screen.
    TerminalCell cellAt(int row, int col) const;
    // One screen row as it is drawn (see TerminalRow), into out's storage; empty outside the screen.
    void readRow(int row, TerminalRow& out) const;
    // Every code point of one cell (base and combining marks) in UTF-8; empty for an empty cell, the right half
    // of a wide character, or a position outside the screen.
    std::string cellText(int row, int col) const;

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
    VTermScreen* screen() const { return screen_; }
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
    static int onDamage(VTermRect rect, void* user);
    static int onMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void* user);
    static int onSetTermProp(VTermProp prop, VTermValue* val, void* user);
    static int onBell(void* user);
    static int onResize(int rows, int cols, void* user);
    static int onPushLine(int cols, const VTermScreenCell* cells, bool continuation, void* user);
    static int onPopLine(int cols, VTermScreenCell* cells, bool* continuation, void* user);
    static void onOutputBytes(const char* s, size_t len, void* user);

    static int onClearScrollback(void* user);

    void installCallbacks();
    void damageRows(int top, int bottom);
    lumo::Color resolve(VTermColor color, bool isFg) const;

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    // libvterm keeps a pointer to the table.
    VTermScreenCallbacks callbacks_{};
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
