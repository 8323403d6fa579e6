#pragma once

#include "lumo/Color.h"

#include <cstdint>

namespace ovrin {

// One screen cell in the program's own compact form, as kept in the scrollback and read by selection and links.
// Only the first code point is stored; combining characters are dropped in this form.
struct TerminalCell {
    // Right half of a double-width character.
    static constexpr uint32_t kWideTail = 0xFFFFFFFFu;

    enum Flag : uint8_t {
        Bold = 1,
        Italic = 2,
        Underline = 4,
        Strikethrough = 8,
        Reverse = 16,
        DoubleWidth = 32,
    };

    uint32_t codepoint = 0;
    lumo::Color fg = 0;
    lumo::Color bg = 0;
    uint8_t flags = 0;

    bool operator==(const TerminalCell&) const = default;
};

} // namespace ovrin
