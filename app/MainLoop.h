#pragma once

#include "app/FramePacing.h"
#include "app/platform/WindowEvents.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace lumo {
class Context;
struct InputEvent;
class GlRenderer;
class ThemeEngine;
} // namespace lumo

namespace ovrin {

class AppUiTest;
class AppWindow;
class ChordCapture;
class CommandRegistry;
class SettingsManager;
class ScreensaverPort;
class ShellPort;
class SoundPlayer;

// A text field with the keyboard keeps this key press instead of a command chord that runs anywhere: what types,
// and the keys and Ctrl chords it edits with.
bool textFieldKeepsKey(const lumo::InputEvent& ev);

// The one UI-thread loop: sleep until input, a wake or a timer; route input; run the per-iteration work; paint at
// most one frame under the frame cap; write settings when they changed. Nothing is painted while the window cannot
// be seen and background throttling is on.
class MainLoop final {
public:
    // Runs one piece of work a user's action set off. An exception it throws ends only that piece: it is logged
    // as "<what> failed: <reason>" and the sentence goes to report (when set); false then.
    static bool runGuarded(const char* what, const std::function<void()>& work,
                           const std::function<void(const std::string&)>& report);
    // The start of each iteration: when the theme or the accent colour changed since the last one (the flag is
    // raised), clears the flag and runs apply once, guarded; true when it ran.
    static bool applyPendingTerminalSettings(bool* dirty, const std::function<void()>& apply,
                                             const std::function<void(const std::string&)>& report);

    struct Services {
        AppWindow& window;
        lumo::GlRenderer& renderer;
        lumo::Context& ui;
        SettingsManager& settings;
        CommandRegistry& commands;
        lumo::ThemeEngine& themes;
        AppUiTest& uiTest;
        SoundPlayer* sounds = nullptr;
        // The window's scene and its open tabs; without it the loop shows the context's root as it is.
        ShellPort* shell = nullptr;
        // Raised when the theme or the accent colour changed: the next iteration runs applyTerminalSettings (the
        // theme, then every pane's terminal settings) once, however many changes came in between.
        bool* terminalSettingsDirty = nullptr;
        std::function<void()> applyTerminalSettings = {};
        // Views that take the next key chord while they capture one: the key-bindings view, failing that the
        // snippets view. Null entries are skipped.
        ChordCapture* chordCapture = nullptr;
        ChordCapture* hotkeyCapture = nullptr;
        // True while file transfers run: the loop then wakes at least four times a second so their progress moves.
        std::function<bool()> transfersActive = {};
        // Runs over the whole window after idle time; any input dismisses it. Null: none.
        ScreensaverPort* screensaver = nullptr;
    };

    explicit MainLoop(Services services);
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // The registered wake event type, 0 when none could be registered.
    uint32_t wakeEventType() const { return wakeEventType_; }
    void run();

    // The quit question: raised when closing the window wants a confirmation; the shell asks it while this holds.
    bool quitConfirmRequested() const { return quitConfirmRequested_; }
    void cancelQuit() {
        quitConfirmRequested_ = false;
        redrawPending_ = true;
    }
    // The loop ends after the current iteration.
    void quit() { running_ = false; }
    // Draws the window's scene afresh and whole (nothing kept from earlier frames) and writes the picture to path
    // as a binary PPM; the window is not touched. For UI tests that compare it with what the window shows. False
    // when the file could not be written.
    bool writeFreshFrame(const std::string& path);
    // The window shows the last frame drawn, at its present size, and no frame is wanted: nothing moves, nothing
    // is owed to a window change.
    bool settled() const;
    // What closing the window does (and the menu's "Exit"): asks the quit question when "general.confirm_close" is
    // on and tabs are open, else ends the loop.
    void requestClose();

private:
    void readPowerState(bool log);
    void pumpEvents();
    void handleEvent(const WindowEvent& e);
    void handleInput(const lumo::InputEvent& ev);
    void routeInput(const lumo::InputEvent& ev);
    bool runGlobalChord(const lumo::InputEvent& ev);
    // True when a capturing view took the event (every key press and typed text while one captures).
    bool routeToCapture(const lumo::InputEvent& ev);
    void dispatch(const lumo::InputEvent& ev);
    // Input notes user activity first; true when it dismissed a running screensaver and goes no further.
    bool screensaverTookInput(const WindowEvent& e);
    bool screensaverActive() const;
    // One screensaver frame in place of the interface; false when it painted nothing.
    bool paintScreensaver(float scale, int pw, int ph);
    void frame(uint64_t now, float dt, uint32_t frameInterval, bool visible);
    void applyDirtyTerminalSettings();

    Services s_;
    WindowEvents events_;
    bool running_ = true;
    bool redrawPending_ = true;
    bool quitConfirmRequested_ = false;
    // A key press ran a command: the text event the window system sends after it (Alt+1 gives "1") is dropped.
    bool swallowText_ = false;
    // A button press dismissed the screensaver: its release goes no further either.
    bool swallowButtonUp_ = false;
    // The last key press came while the screensaver ran: only then does a key's release count as the user's.
    bool keyPressedWhileSaverRuns_ = false;
    // Where the last pointer event put the pointer: a motion to the same place (the window system's note when a
    // window that covered this one goes) is not the user coming back.
    std::optional<std::pair<float, float>> lastPointer_;
    // When a widget's picture next changes by itself (Widget::frameDueMs), 0 for never.
    uint64_t animationDueMs_ = 0;
    bool onBattery_ = false;
    uint64_t lastTick_ = 0;
    uint64_t lastPresent_ = 0;
    // The window may not show the last presented frame any more (shown, exposed, resized): the next frames go up
    // whole, this many of them. Two, because a driver may give the window buffers of its new size only at a swap:
    // the first frame after a change can land in buffers of the old size (cut, shifted, a black band), and only
    // the one after its swap is sure to fill the window as it is now.
    int wholePresentsOwed_ = kWholePresentsAfterChange;
    static constexpr int kWholePresentsAfterChange = 2;
    int presentedWidth_ = 0, presentedHeight_ = 0;
    uint64_t lastPowerCheck_ = 0;
    int lastCursorKind_ = 0;
    uint32_t wakeEventType_ = 0;
    bool reduceAnimations_ = false;
    std::atomic<uint64_t>* framesPresented_ = nullptr;
    std::atomic<uint64_t>* framesSkipped_ = nullptr;
    // Of the presented frames: those that changed nothing (nothing put up) and those put up whole with a swap.
    std::atomic<uint64_t>* framesUnchanged_ = nullptr;
    std::atomic<uint64_t>* framesWhole_ = nullptr;
    std::atomic<uint64_t>* windowChanges_ = nullptr;
    std::atomic<uint64_t>* loopWakeups_ = nullptr;
};

} // namespace ovrin
