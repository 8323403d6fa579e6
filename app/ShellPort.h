#pragma once

#include <functional>
#include <string>

namespace lumo {
struct InputEvent;
}

namespace ovrin {

// What the main loop asks of the window's scene and its open tabs, in the order of one iteration. The program
// entry implements it over the shell and the tab manager, which sit above this library.
class ShellPort {
public:
    virtual ~ShellPort() = default;
    // Feeds every pane's received bytes to its emulator; true when something on screen may have changed.
    virtual bool drainInbound() = 0;
    // Completes finished connects and counts reconnect waits down; true when something changed.
    virtual bool tick(float dt) = 0;
    // Seconds until tick has something to do by the clock alone (a reconnect wait ends, or its shown number
    // drops); negative when nothing is counting down. The loop sleeps no longer than that.
    virtual double secondsUntilTickDue() const { return -1; }
    // A terminal view has the keyboard focus: key presses and text go to handleTerminalEvent instead of the
    // widgets.
    // Never while a dialog is open.
    virtual bool isTerminalFocused() const = 0;
    // Before a key press or typed text is routed: when nothing holds the keyboard (the widget a closed dialog would
    // give it back to was rebuilt meanwhile), the focused pane's terminal view takes it, so the key is not lost.
    virtual void settleFocus() {}
    // True when a key press ran a command (or was otherwise taken) instead of reaching the remote side.
    virtual bool handleTerminalEvent(const lumo::InputEvent& e) = 0;
    virtual bool activeTabIsLive() const = 0;
    virtual void handleEvent(const lumo::InputEvent& e) = 0;
    // A dialog is open: it alone gets key presses and text.
    virtual bool modalOpen() const = 0;
    // Shows a sentence about something that failed where the user acted.
    virtual void showError(const std::string& sentence) = 0;
    virtual int openTabCount() const = 0;
    // The scene's work before the context lays out and paints.
    virtual void preFrame(float dt, bool windowFocused, bool reduceAnimations) = 0;
};

} // namespace ovrin
