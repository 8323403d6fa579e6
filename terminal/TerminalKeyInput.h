#pragma once

#include <cstdint>
#include <string>

namespace ovrin {

class TerminalEmulator;

// Maps key presses and typed text onto the emulator's keyboard calls. Keys are the program's key codes and the
// modifiers a chord mask (app/platform/KeyCodes.h), as key events carry them.
//
// On X11 a chord arrives as a key-down followed by a text event carrying what the key types (Alt+x gives "x",
// Ctrl+Shift+/ gives "?"). keyDown sends the chord's bytes, and the text event that belongs to it is dropped by
// textInput, so the host sees ESC x or ^? once and nothing after it.
class TerminalKeyInput final {
public:
    explicit TerminalKeyInput(TerminalEmulator* emulator) : emulator_(emulator) {}

    // True when the key went to the terminal; false when it is left to the text path or to nobody.
    bool keyDown(int32_t key, int32_t modifiers);
    // Sends typed text; always true. The one-character text event of a chord keyDown consumed is dropped.
    bool textInput(const char* utf8);
    // Wrapped in the bracketed-paste markers when the remote program asked for them.
    void paste(const std::string& utf8);
    // Lenient decoding: a sequence cut short is sent with the bits gathered; stray bytes send nothing.
    void sendUtf8(const char* utf8, int vtermModifier);

private:
    TerminalEmulator* emulator_;
    // keyDown sent a chord's bytes itself: the text the window system makes of the same key (one character, before
    // the next key-down) is not sent again.
    bool chordText_ = false;
};

} // namespace ovrin
