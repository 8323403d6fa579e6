#pragma once

#include <cstdint>

namespace lumo {

// Key codes of key events. Codes SelectAll..Undo are produced only while ctrl is held.
enum Key : int {
    KeyNone = 0,
    KeyTab = 1,
    KeyEnter = 2,
    KeyEscape = 3,
    KeySpace = 4,
    KeyBackspace = 5,
    KeyDelete = 6,
    KeyLeft = 7,
    KeyRight = 8,
    KeyUp = 9,
    KeyDown = 10,
    KeyHome = 11,
    KeyEnd = 12,
    KeySelectAll = 13,
    KeyCopy = 14,
    KeyPaste = 15,
    KeyCut = 16,
    KeyRedo = 17,
    KeyUndo = 18,
};

// One input record, filled by the application from window-system events.
struct InputEvent {
    enum Type : int { Move = 0, ButtonDown = 1, ButtonUp = 2, Wheel = 3, KeyPress = 4, TextInput = 5, TextEditing = 6 };

    int type = Move;
    float x = 0, y = 0;
    // 0 primary, 1 secondary, 2 middle.
    int button = 0;
    // Positive away from the user.
    float dy = 0;
    int key = KeyNone;
    // ctrl is set for Control and for the system key.
    bool shift = false, ctrl = false, alt = false;
    // UTF-8; may be null. Not owned: valid for the duration of handleEvent only.
    const char* text = nullptr;
    // Key events also carry what key bindings and the terminal's own key encoding need; the toolkit's widgets look
    // only at key and the flags above. keyCode is the window system's code of the pressed key (0 for none);
    // modifiers is the held modifiers as a chord mask (the application's own bits; left and right not told apart).
    // A key press whose key is KeyNone is not one the toolkit acts on.
    int32_t keyCode = 0;
    int32_t modifiers = 0;
    // When the window system saw the event, in milliseconds of its clock (the clock the host gives the Context);
    // 0 when unknown. Double clicks are timed by it, not by when the event happens to be handled.
    uint64_t timeMs = 0;
};

} // namespace lumo
