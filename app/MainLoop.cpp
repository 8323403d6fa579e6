#include "app/MainLoop.h"

#include "app/MainLoopWake.h"
#include "app/ShellPort.h"
#include "app/commands/CommandRegistry.h"
#include "app/commands/KeyChord.h"
#include "app/platform/AppWindow.h"
#include "app/platform/Metrics.h"
#include "app/platform/SoundPlayer.h"
#include "app/platform/WakeEvent.h"
#include "app/settings/SettingsManager.h"
#include "app/uitest/AppUiTest.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Widget.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/themes/ThemeEngine.h"

#include <SDL2/SDL.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace ovrin {

namespace {

constexpr uint64_t kPowerRecheckMs = 30000;
constexpr float kMaxTimeStep = 0.25f;

// SDL key code -> toolkit key; keys from SelectAll on only with Ctrl (or the system key) held.
int toolkitKey(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_TAB: return lumo::KeyTab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return lumo::KeyEnter;
    case SDLK_ESCAPE: return lumo::KeyEscape;
    case SDLK_SPACE: return lumo::KeySpace;
    case SDLK_BACKSPACE: return lumo::KeyBackspace;
    case SDLK_DELETE: return lumo::KeyDelete;
    case SDLK_LEFT: return lumo::KeyLeft;
    case SDLK_RIGHT: return lumo::KeyRight;
    case SDLK_UP: return lumo::KeyUp;
    case SDLK_DOWN: return lumo::KeyDown;
    case SDLK_HOME: return lumo::KeyHome;
    case SDLK_END: return lumo::KeyEnd;
    case SDLK_a: return lumo::KeySelectAll;
    case SDLK_c: return lumo::KeyCopy;
    case SDLK_v: return lumo::KeyPaste;
    case SDLK_x: return lumo::KeyCut;
    case SDLK_y: return lumo::KeyRedo;
    case SDLK_z: return lumo::KeyUndo;
    default: return lumo::KeyNone;
    }
}

void setModifiers(lumo::InputEvent& ev, uint16_t mod) {
    ev.shift = (mod & KMOD_SHIFT) != 0;
    ev.ctrl = (mod & (KMOD_CTRL | KMOD_GUI)) != 0;
    ev.alt = (mod & KMOD_ALT) != 0;
}

bool isUserInput(uint32_t type) {
    switch (type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: return true;
    default: return false;
    }
}

} // namespace

MainLoop::MainLoop(Services services) : s_(services) {}

void MainLoop::readPowerState(bool log) {
    const bool battery = SDL_GetPowerInfo(nullptr, nullptr) == SDL_POWERSTATE_ON_BATTERY;
    if (log) {
        spdlog::info("Power source at startup: {}", battery ? "battery" : "AC/unknown");
    } else if (battery != onBattery_) {
        const bool engaged = battery && s_.settings.getBool("power.auto_battery_profile");
        spdlog::info("Power source changed: {} (battery-saver profile {})", battery ? "battery" : "AC",
                     engaged ? "engaged" : "not engaged");
    }
    onBattery_ = battery;
}

void MainLoop::run() {
    spdlog::info("Entering main loop");
    auto& metrics = Metrics::instance();
    framesPresented_ = metrics.counter("main.frames.presented");
    framesSkipped_ = metrics.counter("main.frames.skipped");
    loopWakeups_ = metrics.counter("main.loop.wakeups");

    wakeEventType_ = installWakeEventHandler();

    SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    SDL_Cursor* resizeEW = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
    SDL_Cursor* resizeNS = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);

    running_ = true;
    redrawPending_ = true;
    lastTick_ = lastPowerCheck_ = SDL_GetTicks64();
    readPowerState(true);

    while (running_) {
        loopWakeups_->fetch_add(1);
        s_.uiTest.step(running_);
        if (!running_) break;

        const uint64_t before = SDL_GetTicks64();
        if (before - lastPowerCheck_ >= kPowerRecheckMs) {
            lastPowerCheck_ = before;
            readPowerState(false);
        }
        const bool batteryProfile = onBattery_ && s_.settings.getBool("power.auto_battery_profile");
        reduceAnimations_ = s_.settings.getBool("power.reduce_animations") || batteryProfile;
        const bool throttle = s_.settings.getBool("power.background_throttle");
        const uint32_t frameInterval = frameIntervalFor(s_.settings.getString("power.fps_cap"), batteryProfile);
        const bool visible =
            !throttle || !(s_.window.isMinimized() || s_.window.isHidden() || s_.window.isOccluded());

        LoopState state;
        state.scriptActive = s_.uiTest.isActive();
        state.scriptWaitingForTime = s_.uiTest.isWaitingForTime();
        state.visible = visible;
        state.redrawPending = redrawPending_;
        const bool terminalFocused = s_.shell && s_.shell->isTerminalFocused();
        state.textInputFocused = s_.ui.wantsTextInput() && !terminalFocused;
        state.liveWork = s_.shell && s_.shell->activeTabIsLive();
        state.windowFocused = s_.window.hasInputFocus();
        state.reduceAnimations = reduceAnimations_;
        state.wakeRegistered = wakeEventType_ != 0;
        state.frameIntervalMs = frameInterval;
        state.nowMs = before;
        state.lastPresentMs = lastPresent_;
        const int wait = computeWaitMs(state);
        if (wait > 0) SDL_WaitEventTimeout(nullptr, wait);

        pumpEvents();
        updateTextInput();

        MainLoopWake::resetFlags();

        const uint64_t now = SDL_GetTicks64();
        const float dt = std::min(static_cast<float>(now - lastTick_) / 1000.0f, kMaxTimeStep);
        lastTick_ = now;

        if (s_.shell) {
            if (s_.shell->drainInbound()) redrawPending_ = true;
            if (s_.shell->tick(dt)) redrawPending_ = true;
        }

        frame(now, dt, frameInterval, visible);

        const int cursor = s_.ui.cursorKind();
        if (cursor != lastCursorKind_) {
            SDL_Cursor* c = cursor == 1 ? resizeEW : cursor == 2 ? resizeNS : arrow;
            if (c) SDL_SetCursor(c);
            lastCursorKind_ = cursor;
        }
    }

    SDL_FreeCursor(arrow);
    SDL_FreeCursor(resizeEW);
    SDL_FreeCursor(resizeNS);
}

void MainLoop::pumpEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handleEvent(e);
}

void MainLoop::handleEvent(const SDL_Event& e) {
    if (e.type == SDL_AUDIODEVICEADDED || e.type == SDL_AUDIODEVICEREMOVED) {
        if (s_.sounds) s_.sounds->resetDevice();
        return;
    }
    if (isUserInput(e.type)) redrawPending_ = true;

    if (e.type == SDL_QUIT ||
        (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
         e.window.windowID == SDL_GetWindowID(s_.window.handle()))) {
        running_ = false;
        return;
    }
    if (e.type == SDL_WINDOWEVENT) {
        redrawPending_ = true;
        return;
    }

    if (routeToTerminal(e)) return;

    if (e.type == SDL_KEYDOWN) {
        const int32_t mods = KeyChord::normalizeModifiers(e.key.keysym.mod);
        if (Command* cmd = s_.commands.findByChord(mods, e.key.keysym.sym)) {
            if ((cmd->id == "app.command_palette" || cmd->id == "app.quick_connect") && cmd->action) cmd->action();
        }
    }

    lumo::InputEvent ev;
    switch (e.type) {
    case SDL_MOUSEMOTION:
        ev.type = lumo::InputEvent::Move;
        ev.x = static_cast<float>(e.motion.x);
        ev.y = static_cast<float>(e.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        ev.type = e.type == SDL_MOUSEBUTTONDOWN ? lumo::InputEvent::ButtonDown : lumo::InputEvent::ButtonUp;
        ev.x = static_cast<float>(e.button.x);
        ev.y = static_cast<float>(e.button.y);
        if (e.button.button == SDL_BUTTON_LEFT) ev.button = 0;
        else if (e.button.button == SDL_BUTTON_RIGHT) ev.button = 1;
        else if (e.button.button == SDL_BUTTON_MIDDLE) ev.button = 2;
        else return;
        break;
    case SDL_MOUSEWHEEL: {
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        ev.type = lumo::InputEvent::Wheel;
        ev.dy = e.wheel.preciseY;
        ev.x = static_cast<float>(mx);
        ev.y = static_cast<float>(my);
        break;
    }
    default:
        handleKeyOrText(e);
        return;
    }
    setModifiers(ev, static_cast<uint16_t>(SDL_GetModState()));
    dispatch(ev);
}

void MainLoop::dispatch(const lumo::InputEvent& ev) {
    if (s_.shell) {
        s_.shell->handleEvent(ev);
    } else {
        s_.ui.handleEvent(ev);
    }
}

// While a terminal view has the keyboard focus, keys and typed text belong to the tab manager: first its own
// handling (search, selection, key bindings), then the focused pane's host.
bool MainLoop::routeToTerminal(const SDL_Event& e) {
    if (!s_.shell || !s_.shell->isTerminalFocused()) return false;
    if (e.type != SDL_KEYDOWN && e.type != SDL_TEXTINPUT && e.type != SDL_TEXTEDITING) return false;
    s_.shell->handleTerminalEvent(e);
    return true;
}

void MainLoop::handleKeyOrText(const SDL_Event& e) {
    lumo::InputEvent ev;
    if (e.type == SDL_TEXTINPUT) {
        ev.type = lumo::InputEvent::TextInput;
        ev.text = e.text.text;
    } else if (e.type == SDL_TEXTEDITING) {
        ev.type = lumo::InputEvent::TextEditing;
        ev.text = e.edit.text;
    } else if (e.type == SDL_KEYDOWN) {
        const int key = toolkitKey(e.key.keysym.sym);
        if (key == lumo::KeyNone) return;
        const bool ctrl = (e.key.keysym.mod & (KMOD_CTRL | KMOD_GUI)) != 0;
        if (key >= lumo::KeySelectAll && !ctrl) return;
        ev.type = lumo::InputEvent::KeyPress;
        ev.key = key;
        setModifiers(ev, e.key.keysym.mod);
    } else {
        return;
    }
    dispatch(ev);
}

void MainLoop::updateTextInput() {
    if (!s_.window.hasInputFocus()) return;
    const bool wanted = s_.ui.wantsTextInput();
    const bool active = SDL_IsTextInputActive() == SDL_TRUE;
    if (wanted && !active) SDL_StartTextInput();
    if (!wanted && active) SDL_StopTextInput();
}

void MainLoop::frame(uint64_t now, float dt, uint32_t frameInterval, bool visible) {
    if (!visible) {
        framesSkipped_->fetch_add(1);
        redrawPending_ = false;
        return;
    }
    if (frameInterval != 0 && !s_.uiTest.isActive() && now - lastPresent_ < frameInterval) {
        framesSkipped_->fetch_add(1);
        return;
    }
    if (!redrawPending_ && lastPresent_ != 0) {
        // Nothing changed since the last frame: the previous picture stands.
        framesSkipped_->fetch_add(1);
        return;
    }

    int pw = 0, ph = 0, lw = 0, lh = 0;
    s_.window.pixelSize(&pw, &ph);
    s_.window.size(&lw, &lh);
    const float scale = lh > 0 ? static_cast<float>(ph) / static_cast<float>(lh) : 1.0f;
    int mx = 0, my = 0;
    SDL_GetMouseState(&mx, &my);

    if (s_.shell) s_.shell->preFrame(dt, s_.window.hasInputFocus(), reduceAnimations_);
    s_.ui.theme = s_.themes.lumoTheme();
    s_.renderer.resize(pw, ph);
    s_.renderer.setContentScale(scale);
    s_.renderer.beginFrame(s_.themes.clearColor());
    s_.ui.frame(s_.renderer, dt, static_cast<float>(mx), static_cast<float>(my));
    s_.renderer.endFrame();
    s_.renderer.present(pw, ph);
    s_.window.swap();

    framesPresented_->fetch_add(1);
    lastPresent_ = SDL_GetTicks64();
    // Keep frames coming while something moves or a hovered widget's tooltip is still counting down.
    const lumo::Widget* hovered = s_.ui.hovered();
    const bool tooltipDue = hovered && !hovered->tooltip.empty() && s_.ui.tooltip() == nullptr;
    redrawPending_ = s_.ui.isAnimating() || tooltipDue;
    s_.settings.saveIfDirty();
}

} // namespace ovrin
