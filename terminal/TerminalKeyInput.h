#pragma once

#include <cstdint>
#include <string>

namespace ovrin {

class TerminalEmulator;

// Maps key presses and typed text onto the emulator's keyboard calls. Keys are the program's key codes and the
// modifiers a chord mask (app/platform/KeyCodes.h), as key events carry them.
//
// On X11 an Alt+letter chord arrives as a key-down followed by a text event carrying the same letter. keyDown
// consumes the chord, and the text event that belongs to it is dropped by textInput, so the host sees ESC x once.
class TerminalKeyInput final {
public:
    explicit TerminalKeyInput(TerminalEmulator* emulator) : emulator_(emulator) {}

    // True when the key went to the terminal; false when it is left to the text path or to nobody.
    bool keyDown(int32_t key, int32_t modifiers);
    // Sends typed text; always true. A text event that repeats the letter of a chord keyDown consumed is dropped.
    bool textInput(const char* utf8);
    // Wrapped in the bracketed-paste markers when the remote program asked for them.
    void paste(const std::string& utf8);
    // Lenient decoding: a sequence cut short is sent with the bits gathered; stray bytes send nothing.
    void sendUtf8(const char* utf8, int vtermModifier);

private:
    TerminalEmulator* emulator_;
    // The letter of the last chord keyDown consumed, until the next key-down; 0 for none.
    uint32_t chordLetter_ = 0;
};

} // namespace ovrin
