#pragma once

#include "app/platform/KeyCodes.h"

#include <cstdint>
#include <string>

namespace ovrin {

// A key code with its modifiers. Modifiers are chord masks, stored as whole pairs (left and right together), so a
// chord matches whichever side was pressed; key events arrive with their modifiers in this form already. A key of 0
// stands for no chord at all.
struct KeyChord {
    static constexpr int32_t kCtrl = keys::kModCtrl;
    static constexpr int32_t kShift = keys::kModShift;
    static constexpr int32_t kAlt = keys::kModAlt;
    static constexpr int32_t kSuper = keys::kModSuper;

    int32_t modifiers = 0;
    int32_t key = 0;  // key code (app/platform/KeyCodes.h)

    bool operator==(const KeyChord&) const = default;
    bool isEmpty() const { return key == 0; }
};

// "Ctrl+Shift+P": the modifier prefixes in a fixed order, then the key's name; empty for a key of 0.
std::string keyChordToText(int32_t modifiers, int32_t key);

} // namespace ovrin
