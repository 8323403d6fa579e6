#pragma once

#include "lumo/LumoHost.h"
#include "tunnels/TunnelManager.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lumo {
class Box;
class Button;
class Label;
class Widget;
} // namespace lumo

namespace ovrin {

// The row of one instance in the manager's snapshot, with the label of its group.
struct TunnelRowLookup {
    bool found = false;
    TunnelRow row;
    std::string groupLabel;
};

// Walks the snapshot group by group, row by row: the first row that carries the instance.
TunnelRowLookup findTunnelRow(TunnelManager& tunnels, int32_t instanceId);
// "42s", "1m 0s", "2h 2m".
std::string formatTunnelUptime(int64_t seconds);
// Ports that usually serve HTTP(S): they get an "Open" button.
bool isLikelyWebPort(int32_t port);
// A button that opens `url` in the desktop's browser (never through a shell).
lumo::Button* addUrlButton(lumo::Box& parent, const std::string& caption, const std::string& url);

// The small panel shown at the pointer for one running tunnel: what it maps, its live state and traffic, refreshed
// every frame without rebuilding; copy its endpoint, open it in the browser, stop it.
class TunnelPopover final {
public:
    explicit TunnelPopover(TunnelManager& tunnels);
    ~TunnelPopover();
    TunnelPopover(const TunnelPopover&) = delete;
    TunnelPopover& operator=(const TunnelPopover&) = delete;

    // Shows the instance at the mouse pointer (replacing the one shown).
    void open(int32_t instanceId);
    void close() { host.open = false; }
    bool isOpen() const { return host.open; }

    TunnelManager& tunnels;
    // The hosted view the shell shows as a popover panel.
    lumo::CallbackLumoHost host;
    int32_t instanceId = 0;
    // What "Copy" puts on the clipboard; empty for a remote forward.
    std::string copyText;

private:
    std::unique_ptr<lumo::Widget> buildScene();
    void refresh();

    lumo::Label* stateLabel_ = nullptr;
    lumo::Label* connectionsLabel_ = nullptr;
    lumo::Label* uptimeLabel_ = nullptr;
    lumo::Label* sentLabel_ = nullptr;
    lumo::Label* receivedLabel_ = nullptr;
    lumo::Label* errorLabel_ = nullptr;
};

} // namespace ovrin
