#pragma once

#include "lumo/InputEvent.h"

#include <cstdint>
#include <string>

namespace ovrin {

class AppWindow;

// One window-system event in the program's terms. This is the only place window-system events are translated:
// pointer, wheel, key and text input become toolkit input events (keys carry their key code and chord modifiers as
// well, for key bindings and the terminal), everything else becomes one of the kinds below.
struct WindowEvent {
    enum class Kind {
        Ignored,              // nothing the program acts on (wake events only end the wait)
        Input,                // input(): a toolkit event (type 0..6)
        KeyUp,                // a key release; only user activity and chord capture care
        Quit,                 // the program is asked to end from outside (a termination signal)
        CloseRequested,       // the program's window was asked to close
        WindowChanged,        // shown, resized, moved, exposed...: the next frame must be drawn
        AudioDevicesChanged,  // a playback device came or went
    };

    Kind kind = Kind::Ignored;
    // Key, text, pointer and wheel input (not composition): the user is at the machine.
    bool userActivity = false;
    // A WindowChanged that may have left the window without the last frame's picture (shown, exposed, resized,
    // restored): the next frame goes up whole. Focus, pointer crossing and moves leave the picture as it was.
    bool pictureLost = false;

    // The toolkit event of an Input; its text points into this object, so use it while the object lives.
    lumo::InputEvent input() const;

    lumo::InputEvent event;
    std::string text;
};

// The window system's event queue.
class WindowEvents final {
public:
    explicit WindowEvents(const AppWindow& window);

    // Sleeps until an event is queued or ms milliseconds have passed; the event stays queued.
    void wait(int ms);
    // Takes the next queued event; false when the queue is empty.
    bool poll(WindowEvent& out);

private:
    uint32_t windowId_ = 0;
};

// The toolkit key of a window-system key code, as the toolkit's widgets receive it: editing keys (select all,
// copy, paste, cut, redo, undo) only while Ctrl or the system key is held; KeyNone for keys the toolkit ignores.
int toolkitKey(int32_t keyCode, bool ctrl);

// A window-system modifier mask as a chord mask: any bit of a pair sets the whole pair; lock keys are dropped.
int32_t chordModifiers(int32_t windowSystemModifiers);

// Milliseconds since the window system started; the clock every loop timer reads, and the one input events'
// timestamps are on.
uint64_t ticksMs();
// True while the machine runs on battery.
bool onBatteryPower();

// The three pointer shapes the loop sets: 0 arrow, 1 east-west resize, 2 north-south resize.
class MouseCursors final {
public:
    MouseCursors();
    ~MouseCursors();
    MouseCursors(const MouseCursors&) = delete;
    MouseCursors& operator=(const MouseCursors&) = delete;

    void show(int kind);

private:
    void* cursors_[3] = {nullptr, nullptr, nullptr};
};

} // namespace ovrin
