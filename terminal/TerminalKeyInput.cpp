#include "terminal/TerminalKeyInput.h"

#include "app/platform/KeyCodes.h"
#include "terminal/TerminalEmulator.h"

#include <vterm.h>

#include <cstring>

namespace ovrin {
namespace {

int specialKey(int32_t key) {
    switch (key) {
    case keys::Return: return VTERM_KEY_ENTER;
    case keys::Tab: return VTERM_KEY_TAB;
    case keys::Backspace: return VTERM_KEY_BACKSPACE;
    case keys::Escape: return VTERM_KEY_ESCAPE;
    case keys::Delete: return VTERM_KEY_DEL;
    case keys::Insert: return VTERM_KEY_INS;
    case keys::Home: return VTERM_KEY_HOME;
    case keys::End: return VTERM_KEY_END;
    case keys::PageUp: return VTERM_KEY_PAGEUP;
    case keys::PageDown: return VTERM_KEY_PAGEDOWN;
    case keys::Up: return VTERM_KEY_UP;
    case keys::Down: return VTERM_KEY_DOWN;
    case keys::Left: return VTERM_KEY_LEFT;
    case keys::Right: return VTERM_KEY_RIGHT;
    case keys::Keypad0: return VTERM_KEY_KP_0;
    case keys::KeypadPeriod: return VTERM_KEY_KP_PERIOD;
    case keys::KeypadComma: return VTERM_KEY_KP_COMMA;
    case keys::KeypadDivide: return VTERM_KEY_KP_DIVIDE;
    case keys::KeypadMultiply: return VTERM_KEY_KP_MULT;
    case keys::KeypadMinus: return VTERM_KEY_KP_MINUS;
    case keys::KeypadPlus: return VTERM_KEY_KP_PLUS;
    case keys::KeypadEnter: return VTERM_KEY_KP_ENTER;
    case keys::KeypadEquals: return VTERM_KEY_KP_EQUAL;
    default: break;
    }
    if (key >= keys::F1 && key <= keys::F12) return VTERM_KEY_FUNCTION(key - keys::F1 + 1);
    if (key >= keys::Keypad1 && key <= keys::Keypad9) return VTERM_KEY_KP_1 + (key - keys::Keypad1);
    return VTERM_KEY_NONE;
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

// The character a printable key types with Shift held. Key codes name the unshifted character; the pairs are the
// US layout's, the layout the classic control keys (Ctrl+@, Ctrl+^, Ctrl+_) were laid out on.
int32_t shiftedCharacter(int32_t key) {
    static constexpr char kPlain[] = "`1234567890-=[]\\;',./";
    static constexpr char kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";
    if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
    for (size_t i = 0; kPlain[i]; ++i)
        if (kPlain[i] == key) return kShifted[i];
    return key;
}

// What Ctrl makes of a typed character, as X terminals send it: @ to ~ become their control byte (Ctrl+2 types @
// with Shift, so it is NUL too), 3 to 7 the escapes Esc to ^_, 8 and ? are Delete, / is ^_. Every other character
// is sent as it is (Ctrl+1 sends "1", Ctrl+= sends "=").
uint32_t controlByte(int32_t c) {
    if ((c >= '@' && c < 0x7F) || c == ' ' || c == '2') return c == '2' ? 0 : static_cast<uint32_t>(c) & 0x1F;
    if (c >= '3' && c <= '7') return static_cast<uint32_t>(c - '3' + 0x1B);
    if (c == '8' || c == '?') return 0x7F;
    if (c == '/') return 0x1F;
    return static_cast<uint32_t>(c);
}

// Ctrl with Return, Backspace, Escape, Tab and the keypad's operators: X terminals send the key's plain byte
// (Backspace its classic ^H), where libvterm would send CSI u. 0 for every other key.
uint32_t ctrlSpecialByte(int32_t key) {
    switch (key) {
    case keys::Return:
    case keys::KeypadEnter: return 0x0D;
    case keys::Backspace: return 0x08;
    case keys::Escape: return 0x1B;
    case keys::Tab: return 0x09;
    case keys::KeypadPlus: return '+';
    case keys::KeypadMinus: return '-';
    case keys::KeypadMultiply: return '*';
    case keys::KeypadDivide: return '/';
    default: return 0;
    }
}

bool isPrintableKey(int32_t key) { return key >= ' ' && key < 0x7F; }

// One code point: the most text one key press types.
bool oneCharacter(const char* utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    if (!*p) return false;
    size_t n = 1;
    while (p[n] && (p[n] & 0xC0) == 0x80) ++n;
    return p[n] == 0;
}

} // namespace

bool TerminalKeyInput::keyDown(int32_t key, int32_t modifiers) {
    chordText_ = false;
    if (keys::isModifier(key) || (modifiers & keys::kModSuper)) return false;
    const bool shift = modifiers & keys::kModShift, alt = modifiers & keys::kModAlt, ctrl = modifiers & keys::kModCtrl;

    if (ctrl && !alt) {
        if (key == keys::Tab && shift) {
            emulator_->keyboardKey(VTERM_KEY_TAB, VTERM_MOD_SHIFT);
            return true;
        }
        if (const uint32_t byte = ctrlSpecialByte(key)) {
            // The keypad's operators type their character as text too.
            chordText_ = true;
            emulator_->keyboardUnichar(byte, VTERM_MOD_NONE);
            return true;
        }
    }
    if (const int vk = specialKey(key); vk != VTERM_KEY_NONE) {
        int mod = VTERM_MOD_NONE;
        if (shift) mod |= VTERM_MOD_SHIFT;
        if (alt) mod |= VTERM_MOD_ALT;
        if (ctrl) mod |= VTERM_MOD_CTRL;
        emulator_->keyboardKey(vk, mod);
        return true;
    }
    if (ctrl && alt) {
        if (!isCtrlCharacter(key)) return false;
        chordText_ = true;
        if (const uint32_t c0 = classicControl(key)) {
            emulator_->keyboardUnichar(c0, VTERM_MOD_ALT);
            return true;
        }
        emulator_->keyboardUnichar(static_cast<uint32_t>(key), VTERM_MOD_CTRL | VTERM_MOD_ALT);
        return true;
    }
    if (ctrl) {
        if (!isPrintableKey(key)) return false;
        // The byte goes out from here, whatever the window system makes of the key as text (Ctrl+Shift+/ comes
        // back as "?"), and that text is dropped.
        chordText_ = true;
        emulator_->keyboardUnichar(controlByte(shift ? shiftedCharacter(key) : key), VTERM_MOD_NONE);
        return true;
    }
    if (alt) {
        if (key < 'a' || key > 'z') return false;
        emulator_->keyboardUnichar(static_cast<uint32_t>(key), VTERM_MOD_ALT);
        chordText_ = true;
        return true;
    }
    return false;
}

bool TerminalKeyInput::textInput(const char* utf8) {
    if (!utf8) return true;
    const bool chord = chordText_;
    chordText_ = false;
    if (chord && oneCharacter(utf8)) return true;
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
