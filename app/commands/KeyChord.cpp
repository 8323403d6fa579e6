#include "app/commands/KeyChord.h"

#include <SDL2/SDL_keyboard.h>

namespace ovrin {

int32_t KeyChord::normalizeModifiers(int32_t sdlModifiers) {
    int32_t result = 0;
    for (const int32_t pair : {kCtrl, kShift, kAlt, kSuper}) {
        if (sdlModifiers & pair) result |= pair;
    }
    return result;
}

std::string keyChordToText(int32_t modifiers, int32_t key) {
    if (key == 0) return {};
    std::string text;
    if (modifiers & KeyChord::kCtrl) text += "Ctrl+";
    if (modifiers & KeyChord::kShift) text += "Shift+";
    if (modifiers & KeyChord::kAlt) text += "Alt+";
    if (modifiers & KeyChord::kSuper) text += "Super+";
    // Key names come from static tables, so this works before (and without) SDL video initialisation.
    const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(key));
    if (name && *name) text += name;
    return text;
}

} // namespace ovrin
