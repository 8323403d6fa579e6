#include "app/MainLoop.h"

#include "app/ChordCapture.h"
#include "app/platform/KeyCodes.h"
#include "app/MainLoopWake.h"
#include "app/ScreensaverPort.h"
#include "app/ShellPort.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/AppWindow.h"
#include "app/platform/Metrics.h"
#include "app/platform/SoundPlayer.h"
#include "app/settings/SettingsManager.h"
#include "app/uitest/AppUiTest.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Widget.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/themes/ThemeEngine.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace ovrin {

namespace {

constexpr uint64_t kPowerRecheckMs = 30000;
constexpr float kMaxTimeStep = 0.25f;

} // namespace

MainLoop::MainLoop(Services services) : s_(services), events_(services.window) {}

bool MainLoop::runGuarded(const char* what, const std::function<void()>& work,
                          const std::function<void(const std::string&)>& report) {
    std::string reason;
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "an unknown error";
    }
    spdlog::error("{} failed: {}", what, reason);
    if (report) report(std::string(what) + " failed: " + reason);
    return false;
}

void MainLoop::readPowerState(bool log) {
    const bool battery = onBatteryPower();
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
    framesUnchanged_ = metrics.counter("main.frames.unchanged");
    framesWhole_ = metrics.counter("main.frames.whole");
    windowChanges_ = metrics.counter("main.window.changes");
    loopWakeups_ = metrics.counter("main.loop.wakeups");

    wakeEventType_ = installWakeEventHandler();

    MouseCursors cursors;

    running_ = true;
    redrawPending_ = true;
    quitConfirmRequested_ = false;
    lastTick_ = lastPowerCheck_ = ticksMs();
    readPowerState(true);

    while (running_) {
        loopWakeups_->fetch_add(1);
        const uint64_t commandsBefore = s_.uiTest.commandsRun();
        s_.uiTest.step(running_);
        if (!running_) break;
        if (s_.uiTest.commandsRun() != commandsBefore) redrawPending_ = true;

        const uint64_t before = ticksMs();
        if (before - lastPowerCheck_ >= kPowerRecheckMs) {
            lastPowerCheck_ = before;
            readPowerState(false);
        }
        const bool batteryProfile = onBattery_ && s_.settings.getBool("power.auto_battery_profile");
        reduceAnimations_ = s_.settings.getBool("power.reduce_animations") || batteryProfile;
        const bool throttle = s_.settings.getBool("power.background_throttle");
        const uint32_t frameInterval = frameIntervalFor(s_.settings.getString("power.fps_cap"), batteryProfile,
                                                         s_.window.unsyncedFrameIntervalMs());
        const bool visible =
            !throttle || !(s_.window.isMinimized() || s_.window.isHidden() || s_.window.isOccluded());

        if (animationDueMs_ != 0 && before >= animationDueMs_) redrawPending_ = true;
        LoopState state;
        state.scriptActive = s_.uiTest.isActive();
        state.scriptWaitUntilMs = s_.uiTest.waitUntilMs();
        state.visible = visible;
        state.redrawPending = redrawPending_;
        state.screensaverActive = screensaverActive();
        state.liveWork = s_.shell && s_.shell->activeTabIsLive();
        state.transfersActive = s_.transfersActive && s_.transfersActive();
        state.animationDueMs = animationDueMs_;
        state.wakeRegistered = wakeEventType_ != 0;
        state.frameIntervalMs = frameInterval;
        state.nowMs = before;
        if (const double due = s_.shell ? s_.shell->secondsUntilTickDue() : -1; due >= 0)
            state.tickDueMs = before + static_cast<uint64_t>(std::ceil(due * 1000.0)) + 1;
        state.lastPresentMs = lastPresent_;
        const int wait = computeWaitMs(state);
        if (wait > 0) events_.wait(wait);

        s_.ui.setTime(ticksMs());
        pumpEvents();
        // Text input (and the input method) runs while a text field or a terminal has the keyboard.
        s_.window.setTextInputWanted(s_.ui.wantsTextInput());
        applyDirtyTerminalSettings();

        if (s_.screensaver) {
            const bool wasActive = s_.screensaver->isActive();
            s_.screensaver->tick();
            // Started, or dismissed: the next frame shows the other picture.
            if (s_.screensaver->isActive() != wasActive) redrawPending_ = true;
        }

        // Workers' results are taken by per-frame hooks (views' polls, status texts that read a queue as they
        // paint), so every ring but the terminals' data asks for a frame; a queue that still runs a job wants one
        // every 250 ms so its progress moves, however often the loop wakes in between.
        const uint32_t rang = MainLoopWake::resetFlags();
        if (transferFrameDue(state.transfersActive, ticksMs(), lastPresent_) || MainLoopWake::wantsFrame(rang))
            redrawPending_ = true;

        const uint64_t now = ticksMs();
        const float dt = std::min(static_cast<float>(now - lastTick_) / 1000.0f, kMaxTimeStep);
        lastTick_ = now;

        if (s_.shell) {
            if (s_.shell->drainInbound()) redrawPending_ = true;
            if (s_.shell->tick(dt)) redrawPending_ = true;
        }

        frame(now, dt, frameInterval, visible);
        // A frame can move the keyboard (a closed dialog gives it back to the terminal): the next key press must
        // already find text input in the state the focus asks for, or its character is lost.
        s_.window.setTextInputWanted(s_.ui.wantsTextInput());

        const int cursor = s_.ui.cursorKind();
        if (cursor != lastCursorKind_) {
            cursors.show(cursor);
            lastCursorKind_ = cursor;
        }
    }
}

void MainLoop::pumpEvents() {
    WindowEvent e;
    while (events_.poll(e)) handleEvent(e);
}

bool MainLoop::screensaverActive() const { return s_.screensaver && s_.screensaver->isActive(); }

bool MainLoop::screensaverTookInput(const WindowEvent& e) {
    const bool input = e.kind == WindowEvent::Kind::KeyUp ||
                       (e.kind == WindowEvent::Kind::Input && e.input().type != lumo::InputEvent::TextEditing);
    if (!input) return false;
    if (e.kind == WindowEvent::Kind::Input) {
        const lumo::InputEvent& ev = e.input();
        // The release of the button that dismissed it comes after the notice (the key's text is swallowed as a
        // chord's is).
        if (ev.type == lumo::InputEvent::ButtonUp && swallowButtonUp_) {
            swallowButtonUp_ = false;
            return true;
        }
        if (ev.type == lumo::InputEvent::KeyPress) keyPressedWhileSaverRuns_ = screensaverActive();
        if (ev.type == lumo::InputEvent::Move || ev.type == lumo::InputEvent::ButtonDown ||
            ev.type == lumo::InputEvent::ButtonUp) {
            const std::pair<float, float> at{ev.x, ev.y};
            const bool stayed = ev.type == lumo::InputEvent::Move && lastPointer_ == at;
            lastPointer_ = at;
            // Nothing behind a running screensaver sees it either.
            if (stayed) return screensaverActive();
        }
    }
    // A key's release tells only of a press while it ran: the Enter that chose "Start Screensaver" in the palette
    // comes up after the start (or while its build is pending) and is not the user coming back.
    if (e.kind == WindowEvent::Kind::KeyUp && !keyPressedWhileSaverRuns_) return false;
    if (!s_.screensaver || !s_.screensaver->noteUserInput()) return false;
    redrawPending_ = true;
    if (e.kind == WindowEvent::Kind::Input) {
        const lumo::InputEvent& ev = e.input();
        if (ev.type == lumo::InputEvent::KeyPress) swallowText_ = true;
        if (ev.type == lumo::InputEvent::ButtonDown) swallowButtonUp_ = true;
    }
    return true;
}

void MainLoop::handleEvent(const WindowEvent& e) {
    if (e.userActivity) redrawPending_ = true;
    if (screensaverTookInput(e)) return;
    switch (e.kind) {
    case WindowEvent::Kind::AudioDevicesChanged:
        if (s_.sounds) s_.sounds->resetDevice();
        return;
    case WindowEvent::Kind::Quit:
        running_ = false;
        return;
    case WindowEvent::Kind::CloseRequested:
        requestClose();
        return;
    case WindowEvent::Kind::WindowChanged:
        // Exposed, resized, shown again: the window system asks for the picture, not the program.
        if (windowChanges_) windowChanges_->fetch_add(1);
        redrawPending_ = true;
        if (e.pictureLost) wholePresentsOwed_ = kWholePresentsAfterChange;
        return;
    case WindowEvent::Kind::Input:
        handleInput(e.input());
        return;
    case WindowEvent::Kind::KeyUp:
    case WindowEvent::Kind::Ignored:
        return;
    }
}

void MainLoop::requestClose() {
    const bool ask = s_.shell && s_.settings.getBool("general.confirm_close") && s_.shell->openTabCount() > 0;
    if (!ask) {
        running_ = false;
        return;
    }
    quitConfirmRequested_ = true;
    redrawPending_ = true;
}

void MainLoop::handleInput(const lumo::InputEvent& ev) {
    // An input handler, a menu entry, a button or a chord that fails ends only what it was doing.
    runGuarded("Handling input", [&] { routeInput(ev); }, [this](const std::string& sentence) {
        if (s_.shell) s_.shell->showError(sentence);
    });
}

bool MainLoop::routeToCapture(const lumo::InputEvent& ev) {
    ChordCapture* capture = nullptr;
    for (ChordCapture* c : {s_.chordCapture, s_.hotkeyCapture}) {
        if (c && c->capturing()) {
            capture = c;
            break;
        }
    }
    if (!capture) return false;
    const bool keyboard = ev.type == lumo::InputEvent::KeyPress || ev.type == lumo::InputEvent::TextInput ||
                          ev.type == lumo::InputEvent::TextEditing;
    if (!keyboard) return false;
    redrawPending_ = true;
    if (ev.type != lumo::InputEvent::KeyPress || keys::isModifier(ev.keyCode)) return true;
    if (ev.keyCode == keys::Escape) {
        capture->cancelCapture();
    } else {
        capture->captureChord(ev.modifiers, ev.keyCode);
    }
    // The capture may have ended with this chord; the text it types (Alt+X gives "x") must not reach a field.
    swallowText_ = true;
    return true;
}

void MainLoop::routeInput(const lumo::InputEvent& ev) {
    if (routeToCapture(ev)) return;
    const bool key = ev.type == lumo::InputEvent::KeyPress;
    // The text a chord types arrives right behind its key press; anything else in between (a click into a field)
    // means it is not coming, and the next text was typed on purpose.
    if (ev.type != lumo::InputEvent::TextInput && ev.type != lumo::InputEvent::TextEditing) swallowText_ = false;
    if (ev.type == lumo::InputEvent::TextInput && swallowText_) {
        swallowText_ = false;
        return;
    }
    const bool keyboard = key || ev.type == lumo::InputEvent::TextInput || ev.type == lumo::InputEvent::TextEditing;
    if (keyboard && s_.shell) s_.shell->settleFocus();
    // An open dialog owns the keyboard: nothing behind it, no chord, no terminal.
    if (keyboard && s_.shell && s_.shell->modalOpen()) {
        dispatch(ev);
        return;
    }
    // While a terminal view has the keyboard focus, key presses and typed text belong to the tab manager (whose
    // key handler runs every command chord, these two included).
    if (keyboard && s_.shell && s_.shell->isTerminalFocused()) {
        if (ev.type != lumo::InputEvent::TextEditing && s_.shell->handleTerminalEvent(ev)) swallowText_ = key;
        return;
    }
    if (key) {
        if (runGlobalChord(ev)) {
            swallowText_ = true;
            return;
        }
        if (ev.key == lumo::KeyNone) return;
    }
    dispatch(ev);
}

bool textFieldKeepsKey(const lumo::InputEvent& ev) {
    // Without Ctrl, Alt or Super a key types (function keys excepted); with them, a field acts on the keys the
    // toolkit knows (word moves, select all, copy, paste, undo), but Ctrl+Tab is the tab bar's.
    if ((ev.modifiers & (keys::kModCtrl | keys::kModAlt | keys::kModSuper)) == 0) {
        const bool function = (ev.keyCode >= keys::F1 && ev.keyCode <= keys::F12) ||
                              (ev.keyCode >= keys::F13 && ev.keyCode < keys::F13 + 12);
        return !function;
    }
    return ev.key != lumo::KeyNone && ev.key != lumo::KeyTab;
}

bool MainLoop::runGlobalChord(const lumo::InputEvent& ev) {
    // The chords of commands that work wherever the keyboard is: the palette, quick connect, the menu bar, the tab
    // chords. Typing in a text field still types.
    Command* cmd = s_.commands.findByChord(ev.modifiers, ev.keyCode);
    if (!cmd || !cmd->runsAnywhere) return false;
    if (s_.ui.wantsTextInput() && textFieldKeepsKey(ev)) return false;
    if (cmd->enabled && !cmd->enabled()) return false;
    if (cmd->action) cmd->action();
    return true;
}

bool MainLoop::applyPendingTerminalSettings(bool* dirty, const std::function<void()>& apply,
                                            const std::function<void(const std::string&)>& report) {
    if (!dirty || !*dirty) return false;
    *dirty = false;
    if (apply) runGuarded("Applying the theme", apply, report);
    return true;
}

void MainLoop::applyDirtyTerminalSettings() {
    const bool applied = applyPendingTerminalSettings(s_.terminalSettingsDirty, s_.applyTerminalSettings,
                                                      [this](const std::string& sentence) {
                                                          if (s_.shell) s_.shell->showError(sentence);
                                                      });
    if (applied) redrawPending_ = true;
}

bool MainLoop::paintScreensaver(float scale, int pw, int ph) {
    // The screensaver covers the window: drawn through the same renderer, so the interface's next frame finds
    // every pixel changed and goes up whole.
    s_.renderer.resize(pw, ph);
    s_.renderer.setContentScale(scale);
    s_.renderer.beginFrame(s_.themes.clearColor());
    bool painted = false;
    runGuarded("Drawing the screensaver", [&] { painted = s_.screensaver->paintFrame(s_.renderer, pw, ph, scale); },
               {});
    s_.renderer.endFrame();
    return painted;
}

bool MainLoop::settled() const {
    int pw = 0, ph = 0;
    s_.window.pixelSize(&pw, &ph);
    return lastPresent_ != 0 && !redrawPending_ && wholePresentsOwed_ == 0 && pw == presentedWidth_ &&
           ph == presentedHeight_ && !s_.ui.isAnimating();
}

bool MainLoop::writeFreshFrame(const std::string& path) {
    int pw = 0, ph = 0, lw = 0, lh = 0, mx = 0, my = 0;
    s_.window.pixelSize(&pw, &ph);
    s_.window.size(&lw, &lh);
    s_.window.mousePosition(&mx, &my);
    s_.renderer.setPartialFrames(false);
    s_.renderer.resize(pw, ph);
    s_.renderer.setContentScale(lh > 0 ? static_cast<float>(ph) / static_cast<float>(lh) : 1.0f);
    s_.renderer.beginFrame(s_.themes.clearColor());
    s_.ui.frame(s_.renderer, 0.0f, static_cast<float>(mx), static_cast<float>(my));
    s_.renderer.endFrame();
    s_.renderer.setPartialFrames(true);
    const std::vector<uint8_t> rgba = s_.renderer.readPixels();
    // Written aside and renamed into place: a test waiting for the file reads it whole or not at all.
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        const int w = s_.renderer.framebufferWidth(), h = s_.renderer.framebufferHeight();
        out << "P6\n" << w << " " << h << "\n255\n";
        for (size_t i = 0; i + 3 < rgba.size(); i += 4) out.write(reinterpret_cast<const char*>(&rgba[i]), 3);
        if (!out.flush()) return false;
    }
    return std::rename(part.c_str(), path.c_str()) == 0;
}

void MainLoop::dispatch(const lumo::InputEvent& ev) {
    if (s_.shell) {
        s_.shell->handleEvent(ev);
    } else {
        s_.ui.handleEvent(ev);
    }
}

void MainLoop::frame(uint64_t now, float dt, uint32_t frameInterval, bool visible) {
    if (!visible) {
        framesSkipped_->fetch_add(1);
        redrawPending_ = false;
        return;
    }
    if (animationDueMs_ != 0 && now >= animationDueMs_) redrawPending_ = true;
    if (frameInterval != 0 && !s_.uiTest.isRunningLines() && now - lastPresent_ < frameInterval) {
        framesSkipped_->fetch_add(1);
        return;
    }
    if (!redrawPending_ && lastPresent_ != 0 && !screensaverActive()) {
        // Nothing changed since the last frame: the previous picture stands. A running screensaver is asked at
        // every wake, since only it knows when its next step is due.
        framesSkipped_->fetch_add(1);
        return;
    }

    int pw = 0, ph = 0, lw = 0, lh = 0;
    s_.window.pixelSize(&pw, &ph);
    s_.window.size(&lw, &lh);
    const float scale = lh > 0 ? static_cast<float>(ph) / static_cast<float>(lh) : 1.0f;
    int mx = 0, my = 0;
    s_.window.mousePosition(&mx, &my);

    if (screensaverActive()) {
        if (!paintScreensaver(scale, pw, ph)) {
            framesSkipped_->fetch_add(1);
            redrawPending_ = false;
            return;
        }
    } else {
        if (s_.shell) s_.shell->preFrame(dt, s_.window.hasInputFocus(), reduceAnimations_);
        s_.ui.theme = s_.themes.lumoTheme();
        s_.renderer.resize(pw, ph);
        s_.renderer.setContentScale(scale);
        s_.renderer.beginFrame(s_.themes.clearColor());
        s_.ui.setTime(now);
        s_.ui.frame(s_.renderer, dt, static_cast<float>(mx), static_cast<float>(my));
        s_.renderer.endFrame();
    }
    // A frame that changed a few rectangles puts only those on the window, where the window still shows the last
    // frame (same size, nothing exposed it meanwhile), and one that changed nothing puts nothing there; else the
    // whole frame goes up with a swap.
    const auto& stats = s_.renderer.lastFrameStats();
    if (pw != presentedWidth_ || ph != presentedHeight_) wholePresentsOwed_ = kWholePresentsAfterChange;
    const bool sameWindow = wholePresentsOwed_ == 0;
    bool shown = false;
    if (sameWindow && !stats.whole) {
        shown = stats.damage.empty() || s_.window.presentRegions(s_.renderer.presentDamage());
        if (stats.damage.empty()) framesUnchanged_->fetch_add(1);
    }
    bool revealing = false;
    if (!shown) {
        s_.renderer.present(pw, ph);
        // The window appears with its first frame: it is mapped now, with that frame drawn and copied into the back
        // buffer, and the swap puts it on the window. Mapped earlier, it would stand empty through the start-up;
        // mapped after the swap, it would need the whole frame drawn a second time (an unmapped window keeps no
        // picture). The first frame always comes here: nothing was presented before it.
        revealing = s_.window.revealForFirstFrame();
        s_.window.swap();
        framesWhole_->fetch_add(1);
    }
    if (wholePresentsOwed_ > 0) --wholePresentsOwed_;
    presentedWidth_ = pw;
    presentedHeight_ = ph;

    framesPresented_->fetch_add(1);
    if (lastPresent_ == 0) spdlog::info("First frame presented");
    if (revealing) spdlog::info("Window shown with its first frame");
    lastPresent_ = ticksMs();
    // Frames keep coming at the cap while something moves; a blink or a countdown asks for one frame when due.
    // A running screensaver moves on every iteration of its own (the loop wakes for it every 16 ms).
    redrawPending_ = screensaverActive() || s_.ui.isAnimating() || wholePresentsOwed_ > 0;
    const uint64_t due = s_.ui.frameDueMs();
    animationDueMs_ = due == lumo::Widget::kNever ? 0 : std::max<uint64_t>(due, now + 1);
    s_.settings.saveIfDirty();
}

} // namespace ovrin
