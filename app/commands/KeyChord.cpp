/*
 * Builds a chord's display text; one set bit of a modifier mask is enough for its prefix, so
 * either side's key counts alone.
 */
#include "app/commands/KeyChord.h"

namespace ovrin {

std::string keyChordToText(int32_t modifiers, int32_t key) {
    if (key == 0) return {};
    std::string text;
    if (modifiers & KeyChord::kCtrl) text += "Ctrl+";
    if (modifiers & KeyChord::kShift) text += "Shift+";
    if (modifiers & KeyChord::kAlt) text += "Alt+";
    if (modifiers & KeyChord::kSuper) text += "Super+";
    text += keys::keyName(key);
    return text;
}

} // namespace ovrin
