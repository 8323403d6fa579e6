#pragma once

#include <cstdint>
#include <string>

namespace ovrin {

// A key code with its modifiers. Modifiers use the SDL keyboard-modifier bits, stored as whole pairs (left and
// right together), so a chord matches whichever side was pressed. A key of 0 stands for no chord at all.
struct KeyChord {
    static constexpr int32_t kCtrl = 0x00C0;
    static constexpr int32_t kShift = 0x0003;
    static constexpr int32_t kAlt = 0x0300;
    static constexpr int32_t kSuper = 0x0C00;

    int32_t modifiers = 0;
    int32_t key = 0;  // SDL key code

    bool operator==(const KeyChord&) const = default;
    bool isEmpty() const { return key == 0; }

    // Turns a pressed key's modifier state into the stored form: any bit of a pair sets the whole pair, and
    // lock keys (Num Lock, Caps Lock, AltGr mode) are dropped.
    static int32_t normalizeModifiers(int32_t sdlModifiers);
};

// "Ctrl+Shift+P": the modifier prefixes in a fixed order, then the key's name; empty for a key of 0.
std::string keyChordToText(int32_t modifiers, int32_t key);

} // namespace ovrin
