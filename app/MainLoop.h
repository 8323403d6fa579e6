#pragma once

#include "app/FramePacing.h"
#include "app/platform/WindowEvents.h"

#include <atomic>
#include <cstdint>

namespace lumo {
class Context;
struct InputEvent;
class GlRenderer;
class ThemeEngine;
} // namespace lumo

namespace ovrin {

class AppUiTest;
class AppWindow;
class CommandRegistry;
class SettingsManager;
class ShellPort;
class SoundPlayer;


// The one UI-thread loop: sleep until input, a wake or a timer; route input; run the per-iteration work; paint at
// most one frame under the frame cap; write settings when they changed. Nothing is painted while the window cannot
// be seen and background throttling is on.
class MainLoop final {
public:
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
    };

    explicit MainLoop(Services services);
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // The registered wake event type, 0 when none could be registered.
    uint32_t wakeEventType() const { return wakeEventType_; }
    void run();

private:
    void readPowerState(bool log);
    void pumpEvents();
    void handleEvent(const WindowEvent& e);
    void handleInput(const lumo::InputEvent& ev);
    void dispatch(const lumo::InputEvent& ev);
    void frame(uint64_t now, float dt, uint32_t frameInterval, bool visible);

    Services s_;
    WindowEvents events_;
    bool running_ = true;
    bool redrawPending_ = true;
    bool quitConfirmRequested_ = false;
    bool onBattery_ = false;
    uint64_t lastTick_ = 0;
    uint64_t lastPresent_ = 0;
    uint64_t lastPowerCheck_ = 0;
    int lastCursorKind_ = 0;
    uint32_t wakeEventType_ = 0;
    bool reduceAnimations_ = false;
    std::atomic<uint64_t>* framesPresented_ = nullptr;
    std::atomic<uint64_t>* framesSkipped_ = nullptr;
    std::atomic<uint64_t>* loopWakeups_ = nullptr;
};

} // namespace ovrin
