#pragma once

#include "lumo/Color.h"

#include <string>
#include <vector>

namespace ovrin {

class TerminalEmulator;

// A terminal pane's colours: the 16 ANSI colours, default text and background, cursor and selection.
struct ColorScheme {
    std::string id;
    std::string name;
    lumo::Color palette[16] = {};
    lumo::Color foreground = 0;
    lumo::Color background = 0;
    lumo::Color cursor = 0;
    lumo::Color selection = 0;
};

// The built-in schemes, built once on first use; pointers into the list stay valid for the program's life.
const std::vector<ColorScheme>& builtinColorSchemes();
// Exact, case-sensitive id match; null when there is none.
const ColorScheme* findColorScheme(const std::string& id);
const ColorScheme* defaultColorScheme();
// The profile's scheme when its field is not empty, else the setting's; an unknown id gives the default scheme.
const ColorScheme* resolveColorScheme(const std::string& profileSchemeId, const std::string& settingSchemeId);
// Default colours and palette entries 0..15 into the emulator; palette text on screen takes them at once, while
// scrollback lines keep the colours they were stored with.
void applyColorScheme(TerminalEmulator& emulator, const ColorScheme& scheme);

} // namespace ovrin
