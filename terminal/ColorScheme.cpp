/*
 * Holds the built-in terminal colour schemes and applies a chosen one to an emulator. The table is
 * built once, on first use, and the lookups return pointers into it, so callers share the entries
 * and must not free them. Resolving an id always yields a scheme, because the first entry serves
 * as the default.
 */
#include "terminal/ColorScheme.h"

#include "terminal/TerminalEmulator.h"

#include <array>

namespace ovrin {
namespace {

// #rrggbb as a packed colour with the given alpha.
constexpr lumo::Color hex(uint32_t rgb, uint8_t a = 0xff) {
    // The casts keep the low eight bits of each shift: 0xdc322f gives 0xdc, then 0xdc32 cut to
    // 0x32, then 0x2f.
    return lumo::rgba(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), a);
}

// Only the selection takes an alpha; the other colours are opaque. An alpha of 0xa0 is 160 of 255,
// about 63 percent.
ColorScheme make(const char* id, const char* name, const std::array<uint32_t, 16>& palette, uint32_t fg, uint32_t bg,
                 uint32_t cursor, uint32_t selection, uint8_t selectionAlpha) {
    ColorScheme s;
    s.id = id;
    s.name = name;
    for (size_t i = 0; i < 16; ++i) s.palette[i] = hex(palette[i]);
    s.foreground = hex(fg);
    s.background = hex(bg);
    s.cursor = hex(cursor);
    s.selection = hex(selection, selectionAlpha);
    return s;
}

// Shared by the dark and light variants, which differ only in foreground, background and cursor.
// Their backgrounds are entries 8 and 15 of this palette.
constexpr std::array<uint32_t, 16> kSolarized = {0x073642, 0xdc322f, 0x859900, 0xb58900, 0x268bd2, 0xd33682,
                                                 0x2aa198, 0xeee8d5, 0x002b36, 0xcb4b16, 0x586e75, 0x657b83,
                                                 0x839496, 0x6c71c4, 0x93a1a1, 0xfdf6e3};

// The order matters: defaultColorScheme returns whichever scheme stands first.
std::vector<ColorScheme> buildSchemes() {
    return {
        make("default-dark", "Default Dark",
             {0x000000, 0xcc0000, 0x4e9a06, 0xc4a000, 0x3465a4, 0x75507b, 0x06989a, 0xd3d7cf, 0x555753, 0xef2929,
              0x8ae234, 0xfce94f, 0x729fcf, 0xad7fa8, 0x34e2e2, 0xeeeeec},
             0xe5e5e5, 0x1e1e1e, 0x00ff00, 0x3c78dc, 0xa0),
        make("solarized-dark", "Solarized Dark", kSolarized, 0x839496, 0x002b36, 0x839496, 0x268bd2, 0x64),
        make("solarized-light", "Solarized Light", kSolarized, 0x657b83, 0xfdf6e3, 0x657b83, 0x268bd2, 0x64),
        make("monokai", "Monokai",
             {0x272822, 0xf92672, 0xa6e22e, 0xf4bf75, 0x66d9ef, 0xae81ff, 0xa1efe4, 0xf8f8f2, 0x75715e, 0xf92672,
              0xa6e22e, 0xf4bf75, 0x66d9ef, 0xae81ff, 0xa1efe4, 0xf9f8f5},
             0xf8f8f2, 0x272822, 0xf8f802, 0x49483e, 0xc8),
        make("nord", "Nord",
             {0x3b4252, 0xbf616a, 0xa3be8c, 0xebcb8b, 0x81a1c1, 0xb48ead, 0x88c0d0, 0xe5e9f0, 0x4c566a, 0xbf616a,
              0xa3be8c, 0xebcb8b, 0x81a1c1, 0xb48ead, 0x8fbcbb, 0xeceff4},
             0xd8dee9, 0x2e3440, 0xd8dee9, 0x4c566a, 0xa0),
        make("dracula", "Dracula",
             {0x21222c, 0xff5555, 0x50fa7b, 0xf1fa8c, 0xbd93f9, 0xff79c6, 0x8be9fd, 0xf8f8f2, 0x6272a4, 0xff6e6e,
              0x69ff94, 0xffffa5, 0xd6acff, 0xff92d5, 0xa4ffff, 0xffffff},
             0xf8f8f2, 0x282a36, 0xf8f8f2, 0x44475a, 0xb4),
        make("one-dark", "One Dark",
             {0x282c34, 0xe06c75, 0x98c379, 0xe5c07b, 0x61afef, 0xc678dd, 0x56b6c2, 0xabb2bf, 0x5c6370, 0xe06c75,
              0x98c379, 0xe5c07b, 0x61afef, 0xc678dd, 0x56b6c2, 0xffffff},
             0xabb2bf, 0x282c34, 0x528bff, 0x3e4451, 0xb4),
    };
}

} // namespace

// The vector is const and lives until the program ends, so pointers to its elements stay valid
// after the call.
const std::vector<ColorScheme>& builtinColorSchemes() {
    static const std::vector<ColorScheme> schemes = buildSchemes();
    return schemes;
}

// Matches the id exactly, including case, and returns null when there is none, also for an empty
// id.
const ColorScheme* findColorScheme(const std::string& id) {
    for (const auto& s : builtinColorSchemes())
        if (s.id == id) return &s;
    return nullptr;
}

const ColorScheme* defaultColorScheme() { return &builtinColorSchemes().front(); }

// The setting is consulted only when the profile's id is empty. A profile id that isn't found
// leads straight to the default: "missing" with the setting "nord" gives Default Dark, not Nord.
const ColorScheme* resolveColorScheme(const std::string& profileSchemeId, const std::string& settingSchemeId) {
    const ColorScheme* s = findColorScheme(profileSchemeId.empty() ? settingSchemeId : profileSchemeId);
    return s ? s : defaultColorScheme();
}

// Sets the default colours and palette entries 0 to 15; the scheme's cursor and selection colours
// are not passed on here.
void applyColorScheme(TerminalEmulator& emulator, const ColorScheme& scheme) {
    emulator.setDefaultColors(scheme.foreground, scheme.background);
    for (int i = 0; i < 16; ++i) emulator.setPaletteColor(i, scheme.palette[i]);
}

} // namespace ovrin
