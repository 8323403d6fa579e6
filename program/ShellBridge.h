#pragma once

#include "app/ShellPort.h"

#include <functional>
#include <utility>

namespace ovrin {

class AppShell;
class StatusBar;
class TabManager;
}

namespace lumo {
class ThemeEngine;
}

namespace ovrin {

// The main loop's view of the shell and the tab manager.
class ShellBridge final : public ShellPort {
public:
    ShellBridge(AppShell& shell, TabManager& tabs, const lumo::ThemeEngine& themes)
        : shell_(shell), tabs_(tabs), themes_(themes) {}

    bool drainInbound() override;
    bool tick(float dt) override;
    double secondsUntilTickDue() const override;
    bool isTerminalFocused() const override;
    void settleFocus() override;
    bool handleTerminalEvent(const lumo::InputEvent& e) override;
    bool activeTabIsLive() const override;
    void handleEvent(const lumo::InputEvent& e) override;
    bool modalOpen() const override;
    void showError(const std::string& sentence) override;
    int openTabCount() const override;
    void preFrame(float dt, bool windowFocused, bool reduceAnimations) override;
    // Its VPN reports are applied on the UI thread at every tick.
    void setStatusBar(StatusBar* statusBar) { statusBar_ = statusBar; }
    // The swarm engine's per-iteration work, after the terminals' inbound data and the reconnections; true asks for
    // a frame (a new snapshot, a failed poll: the monitor's wake carries no frame of its own).
    void setSwarmTick(std::function<bool()> tick) { swarmTick_ = std::move(tick); }
    // The tunnels' per-iteration refresh, right after the terminals' inbound data; true asks for a frame.
    void setTunnelsTick(std::function<bool()> tick) { tunnelsTick_ = std::move(tick); }
    // The plug-in runs finished since the last iteration, published beside the tunnels' refresh; true asks for a
    // frame (the segments and panels they wrote).
    void setPluginsTick(std::function<bool()> tick) { pluginsTick_ = std::move(tick); }
    // The crash reporter's per-iteration poll, beside the tunnels' refresh; true asks for a frame (a finished upload
    // changes the page, and the loop skips frames that nothing asked for).
    void setMaintenanceTick(std::function<bool()> tick) { maintenanceTick_ = std::move(tick); }

private:
    AppShell& shell_;
    TabManager& tabs_;
    const lumo::ThemeEngine& themes_;
    StatusBar* statusBar_ = nullptr;
    std::function<bool()> swarmTick_;
    std::function<bool()> tunnelsTick_;
    std::function<bool()> pluginsTick_;
    std::function<bool()> maintenanceTick_;
};

} // namespace ovrin
