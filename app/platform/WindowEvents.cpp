/*
 * Turns SDL events into the program's own WindowEvent values and wraps SDL's clock, power state
 * and mouse cursors. WindowEvents::wait sleeps until something is queued but takes nothing out;
 * poll removes one event per call and passes it to translate, which fills in the kind, the
 * toolkit's input event and the flags for user activity and a lost picture. Text travels in
 * WindowEvent::text until input() attaches it to the toolkit event.
 */
#include "app/platform/WindowEvents.h"

#include "app/platform/AppWindow.h"
#include "app/platform/KeyCodes.h"

#include <SDL2/SDL.h>

namespace ovrin {

namespace {

// Super counts as Ctrl, so Super+C reaches toolkitKey with ctrl set and becomes KeyCopy.
bool ctrlHeld(int32_t chord) { return (chord & (keys::kModCtrl | keys::kModSuper)) != 0; }

void setFlags(lumo::InputEvent& ev, int32_t chord) {
    ev.modifiers = chord;
    ev.shift = (chord & keys::kModShift) != 0;
    ev.ctrl = ctrlHeld(chord);
    ev.alt = (chord & keys::kModAlt) != 0;
}

// On false, ev may already be partly filled: a fourth mouse button has its type and position set
// before it is turned down.
bool pointerEvent(const SDL_Event& e, lumo::InputEvent& ev) {
    switch (e.type) {
    case SDL_MOUSEMOTION:
        ev.type = lumo::InputEvent::Move;
        ev.x = static_cast<float>(e.motion.x);
        ev.y = static_cast<float>(e.motion.y);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        ev.type = e.type == SDL_MOUSEBUTTONDOWN ? lumo::InputEvent::ButtonDown : lumo::InputEvent::ButtonUp;
        ev.x = static_cast<float>(e.button.x);
        ev.y = static_cast<float>(e.button.y);
        if (e.button.button == SDL_BUTTON_LEFT) ev.button = 0;
        else if (e.button.button == SDL_BUTTON_RIGHT) ev.button = 1;
        else if (e.button.button == SDL_BUTTON_MIDDLE) ev.button = 2;
        else return false;
        return true;
    case SDL_MOUSEWHEEL:
        // Where the event says the pointer was: a wheel turn the UI-test driver sends lands where its script puts
        // it, not wherever the system pointer rests.
        ev.type = lumo::InputEvent::Wheel;
        ev.dy = e.wheel.preciseY;
        ev.x = static_cast<float>(e.wheel.mouseX);
        ev.y = static_cast<float>(e.wheel.mouseY);
        return true;
    default:
        return false;
    }
}

void translate(const SDL_Event& e, uint32_t windowId, WindowEvent& out) {
    out = WindowEvent{};
    lumo::InputEvent& ev = out.event;
    switch (e.type) {
    case SDL_QUIT:
        out.kind = WindowEvent::Kind::Quit;
        return;
    case SDL_AUDIODEVICEADDED:
    case SDL_AUDIODEVICEREMOVED:
        out.kind = WindowEvent::Kind::AudioDevicesChanged;
        return;
    case SDL_WINDOWEVENT:
        out.kind = e.window.event == SDL_WINDOWEVENT_CLOSE && e.window.windowID == windowId
                       ? WindowEvent::Kind::CloseRequested
                       : WindowEvent::Kind::WindowChanged;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_ENTER:
        case SDL_WINDOWEVENT_LEAVE:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
        case SDL_WINDOWEVENT_TAKE_FOCUS:
        case SDL_WINDOWEVENT_MOVED:
            break;
        default:
            // Everything not listed above counts as losing the picture, a resize or an exposure
            // among them.
            out.pictureLost = true;
        }
        return;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        out.kind = e.type == SDL_KEYDOWN ? WindowEvent::Kind::Input : WindowEvent::Kind::KeyUp;
        ev.timeMs = e.key.timestamp;
        out.userActivity = true;
        // KeyPress for a release too; out.kind alone tells the two apart.
        ev.type = lumo::InputEvent::KeyPress;
        ev.keyCode = e.key.keysym.sym;
        setFlags(ev, chordModifiers(e.key.keysym.mod));
        ev.key = toolkitKey(ev.keyCode, ev.ctrl);
        return;
    }
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
        out.kind = WindowEvent::Kind::Input;
        // Text still being composed in an input method is not counted as activity, committed text
        // is.
        out.userActivity = e.type == SDL_TEXTINPUT;
        ev.type = e.type == SDL_TEXTINPUT ? lumo::InputEvent::TextInput : lumo::InputEvent::TextEditing;
        out.text = e.type == SDL_TEXTINPUT ? e.text.text : e.edit.text;
        ev.timeMs = e.common.timestamp;
        return;
    default:
        break;
    }
    if (pointerEvent(e, ev)) {
        out.kind = WindowEvent::Kind::Input;
        ev.timeMs = e.common.timestamp;
        out.userActivity = true;
        // SDL's mouse events carry no modifiers, so the keyboard's current state is asked for.
        setFlags(ev, chordModifiers(SDL_GetModState()));
    } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        // A button the toolkit has no number for: still the user's hand on the mouse.
        out.userActivity = true;
    }
}

} // namespace

lumo::InputEvent WindowEvent::input() const {
    lumo::InputEvent ev = event;
    // The pointer goes into this object's own text, so the result is usable only while this
    // WindowEvent lives and its text is unchanged. A pointer stored earlier could be left behind
    // when the WindowEvent is copied or moved.
    if (ev.type == lumo::InputEvent::TextInput || ev.type == lumo::InputEvent::TextEditing) ev.text = text.c_str();
    return ev;
}

// Keys with a fixed meaning are matched first, whatever the modifiers. Letters become editing
// commands only with ctrl: a plain 'c' gives KeyNone.
int toolkitKey(int32_t keyCode, bool ctrl) {
    switch (keyCode) {
    case keys::Tab: return lumo::KeyTab;
    case keys::Return:
    case keys::KeypadEnter: return lumo::KeyEnter;
    case keys::Escape: return lumo::KeyEscape;
    case keys::Space: return lumo::KeySpace;
    case keys::Backspace: return lumo::KeyBackspace;
    case keys::Delete: return lumo::KeyDelete;
    case keys::Left: return lumo::KeyLeft;
    case keys::Right: return lumo::KeyRight;
    case keys::Up: return lumo::KeyUp;
    case keys::Down: return lumo::KeyDown;
    case keys::Home: return lumo::KeyHome;
    case keys::End: return lumo::KeyEnd;
    default: break;
    }
    if (!ctrl) return lumo::KeyNone;
    switch (keyCode) {
    case 'a': return lumo::KeySelectAll;
    case 'c': return lumo::KeyCopy;
    case 'v': return lumo::KeyPaste;
    case 'x': return lumo::KeyCut;
    case 'y': return lumo::KeyRedo;
    case 'z': return lumo::KeyUndo;
    default: return lumo::KeyNone;
    }
}

// One bit of a mask sets the whole mask in the result, so chords compare equal whichever of its
// bits was set; bits outside the four masks are dropped.
int32_t chordModifiers(int32_t windowSystemModifiers) {
    int32_t result = 0;
    for (const int32_t pair : {keys::kModCtrl, keys::kModShift, keys::kModAlt, keys::kModSuper}) {
        if (windowSystemModifiers & pair) result |= pair;
    }
    return result;
}

WindowEvents::WindowEvents(const AppWindow& window) : windowId_(SDL_GetWindowID(window.handle())) {
    // Closing the window is a request the program may answer with a question; only a quit from outside (a
    // termination signal) is a Quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
}

// Given a null event, SDL leaves the arrival in the queue for poll().
void WindowEvents::wait(int ms) { SDL_WaitEventTimeout(nullptr, ms); }

bool WindowEvents::poll(WindowEvent& out) {
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    translate(e, windowId_, out);
    return true;
}

uint64_t ticksMs() { return SDL_GetTicks64(); }

// An unknown power state or a machine without a battery gives false.
bool onBatteryPower() { return SDL_GetPowerInfo(nullptr, nullptr) == SDL_POWERSTATE_ON_BATTERY; }

MouseCursors::MouseCursors() {
    cursors_[0] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    cursors_[1] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
    cursors_[2] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
}

MouseCursors::~MouseCursors() {
    for (void* c : cursors_) {
        if (c) SDL_FreeCursor(static_cast<SDL_Cursor*>(c));
    }
}

// 1 is the left-right resize cursor, 2 the up-down one, any other number the arrow. Where SDL
// could not create the cursor the entry is null and the pointer keeps its present shape.
void MouseCursors::show(int kind) {
    void* c = cursors_[kind == 1 || kind == 2 ? kind : 0];
    if (c) SDL_SetCursor(static_cast<SDL_Cursor*>(c));
}

} // namespace ovrin
