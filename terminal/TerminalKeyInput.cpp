#include "terminal/TerminalKeyInput.h"

#include "terminal/TerminalEmulator.h"

#include <SDL_keycode.h>
#include <vterm.h>

#include <cstring>

namespace ovrin {
namespace {

int specialKey(int32_t key) {
    switch (key) {
    case SDLK_RETURN: return VTERM_KEY_ENTER;
    case SDLK_TAB: return VTERM_KEY_TAB;
    case SDLK_BACKSPACE: return VTERM_KEY_BACKSPACE;
    case SDLK_ESCAPE: return VTERM_KEY_ESCAPE;
    case SDLK_DELETE: return VTERM_KEY_DEL;
    case SDLK_INSERT: return VTERM_KEY_INS;
    case SDLK_HOME: return VTERM_KEY_HOME;
    case SDLK_END: return VTERM_KEY_END;
    case SDLK_PAGEUP: return VTERM_KEY_PAGEUP;
    case SDLK_PAGEDOWN: return VTERM_KEY_PAGEDOWN;
    case SDLK_UP: return VTERM_KEY_UP;
    case SDLK_DOWN: return VTERM_KEY_DOWN;
    case SDLK_LEFT: return VTERM_KEY_LEFT;
    case SDLK_RIGHT: return VTERM_KEY_RIGHT;
    case SDLK_KP_0: return VTERM_KEY_KP_0;
    case SDLK_KP_PERIOD: return VTERM_KEY_KP_PERIOD;
    case SDLK_KP_COMMA: return VTERM_KEY_KP_COMMA;
    case SDLK_KP_DIVIDE: return VTERM_KEY_KP_DIVIDE;
    case SDLK_KP_MULTIPLY: return VTERM_KEY_KP_MULT;
    case SDLK_KP_MINUS: return VTERM_KEY_KP_MINUS;
    case SDLK_KP_PLUS: return VTERM_KEY_KP_PLUS;
    case SDLK_KP_ENTER: return VTERM_KEY_KP_ENTER;
    case SDLK_KP_EQUALS: return VTERM_KEY_KP_EQUAL;
    default: break;
    }
    if (key >= SDLK_F1 && key <= SDLK_F12) return VTERM_KEY_FUNCTION(key - SDLK_F1 + 1);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VTERM_KEY_KP_1 + (key - SDLK_KP_1);
    return VTERM_KEY_NONE;
}

bool isModifierKey(int32_t key) {
    switch (key) {
    case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LSHIFT: case SDLK_RSHIFT:
    case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI:
        return true;
    default:
        return false;
    }
}

bool isCtrlCharacter(int32_t key) {
    return (key >= 'a' && key <= 'z') || key == ' ' || key == '/' || key == '[' || key == '\\' || key == ']' ||
           key == '_';
}

// libvterm encodes Ctrl with these as CSI u, which shells and most programs print as garbage; every other terminal
// sends the classic control byte (Ctrl+[ is Escape, Ctrl+M is Return).
uint32_t classicControl(int32_t key) {
    switch (key) {
    case 'i': return 0x09;
    case 'j': return 0x0A;
    case 'm': return 0x0D;
    case '[': return 0x1B;
    case '/': return 0x1F;
    default: return 0;
    }
}

} // namespace

bool TerminalKeyInput::keyDown(int32_t key, uint16_t modifiers) {
    chordLetter_ = 0;
    if (isModifierKey(key) || (modifiers & KMOD_GUI)) return false;
    const bool shift = modifiers & KMOD_SHIFT, alt = modifiers & KMOD_ALT, ctrl = modifiers & KMOD_CTRL;

    if (const int vk = specialKey(key); vk != VTERM_KEY_NONE) {
        int mod = VTERM_MOD_NONE;
        if (shift) mod |= VTERM_MOD_SHIFT;
        if (alt) mod |= VTERM_MOD_ALT;
        if (ctrl) mod |= VTERM_MOD_CTRL;
        emulator_->keyboardKey(vk, mod);
        return true;
    }
    if (ctrl) {
        if (!isCtrlCharacter(key)) return false;
        chordLetter_ = static_cast<uint32_t>(key);
        if (const uint32_t c0 = classicControl(key)) {
            emulator_->keyboardUnichar(c0, alt ? VTERM_MOD_ALT : VTERM_MOD_NONE);
            return true;
        }
        emulator_->keyboardUnichar(static_cast<uint32_t>(key), VTERM_MOD_CTRL | (alt ? VTERM_MOD_ALT : 0));
        return true;
    }
    if (alt) {
        if (key < 'a' || key > 'z') return false;
        emulator_->keyboardUnichar(static_cast<uint32_t>(key), VTERM_MOD_ALT);
        chordLetter_ = static_cast<uint32_t>(key);
        return true;
    }
    return false;
}

bool TerminalKeyInput::textInput(const char* utf8) {
    if (!utf8) return true;
    const uint32_t chord = chordLetter_;
    chordLetter_ = 0;
    if (chord && utf8[0] && !utf8[1]) {
        const auto c = static_cast<uint32_t>(static_cast<unsigned char>(utf8[0]));
        const uint32_t lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        if (lower == chord) return true;
    }
    emulator_->beginOutputBatch();
    sendUtf8(utf8, VTERM_MOD_NONE);
    emulator_->endOutputBatch();
    return true;
}

void TerminalKeyInput::paste(const std::string& utf8) {
    emulator_->beginOutputBatch();
    emulator_->pasteStart();
    sendUtf8(utf8.c_str(), VTERM_MOD_NONE);
    emulator_->pasteEnd();
    emulator_->endOutputBatch();
}

void TerminalKeyInput::sendUtf8(const char* utf8, int vtermModifier) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        const unsigned char b = *p;
        if (b < 0x80) {
            emulator_->keyboardUnichar(b, vtermModifier);
            ++p;
            continue;
        }
        int extra;
        uint32_t cp;
        if ((b & 0xE0) == 0xC0) extra = 1, cp = b & 0x1F;
        else if ((b & 0xF0) == 0xE0) extra = 2, cp = b & 0x0F;
        else if ((b & 0xF8) == 0xF0) extra = 3, cp = b & 0x07;
        else {
            ++p;  // stray continuation byte or 0xF8 and above
            continue;
        }
        ++p;
        for (int i = 0; i < extra; ++i) {
            cp <<= 6;
            if ((*p & 0xC0) == 0x80) cp |= *p++ & 0x3F;
        }
        emulator_->keyboardUnichar(cp, vtermModifier);
    }
}

} // namespace ovrin
