/*
 * Shows one tunnel instance in a popover and keeps its figures current. open stores the instance
 * id and marks the host dirty; buildScene then lays out the fixed texts and placeholder labels,
 * and refresh fills those labels from a new snapshot on the host's updates. The label pointers
 * link the two: they are null when the scene holds only the "no longer running" message. Once a
 * shown instance leaves the snapshot, refresh closes the popover.
 */
#include "tunnels/ui/TunnelPopover.h"

#include "app/platform/Launch.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/text/Clipboard.h"
#include "app/platform/ByteSize.h"

#include <cstdio>

namespace ovrin {

namespace {

constexpr lumo::Color kErrorRed = 0xff4747f4;  // #F44747

std::string forwardKind(PortForwardType type) {
    if (type == PortForwardType::Remote) return "Remote";
    if (type == PortForwardType::Dynamic) return "Dynamic / SOCKS5";
    return "Local";
}

// tunnelDotColour in TunnelsView.cpp colours the same numbers, so a new state has to be added in
// both places.
std::string stateText(int32_t state) {
    switch (state) {
    case 1: return "Starting";
    case 2: return "Active";
    case 3: return "Failed";
    default: return "Inactive";
    }
}

std::string endpoint(const PortForward& f) { return f.localHost + ":" + std::to_string(f.localPort); }

lumo::Label* addScaledLabel(lumo::Box& parent, const std::string& text, float scale) {
    return lumo::addLabel(parent, text, scale);
}

void addSpacer(lumo::Widget& parent) { lumo::addWidget(parent)->flex = 1; }

} // namespace

// The matching row is moved out of what instances() returns, so that has to be a copy and not the
// manager's own data. Rows without an instance are skipped, whatever id they carry.
TunnelRowLookup findTunnelRow(TunnelManager& tunnels, int32_t instanceId) {
    TunnelRowLookup lookup;
    for (auto& group : tunnels.instances()) {
        for (auto& row : group.rows) {
            if (!row.hasInstance || row.instanceId != instanceId) continue;
            lookup.found = true;
            lookup.row = std::move(row);
            lookup.groupLabel = group.label;
            return lookup;
        }
    }
    return lookup;
}

std::string formatTunnelUptime(int64_t seconds) {
    char text[64];
    // The cast gives the type that %lld expects on platforms where int64_t is a plain long.
    const auto s = static_cast<long long>(seconds);
    // 59 gives "59s", 3599 gives "59m 59s" and 7325 gives "2h 2m": from one hour on, the seconds
    // are dropped.
    if (s > 3599) std::snprintf(text, sizeof text, "%lldh %lldm", s / 3600, (s % 3600) / 60);
    else if (s > 59) std::snprintf(text, sizeof text, "%lldm %llds", s / 60, s % 60);
    else return std::to_string(s) + "s";
    return text;
}

bool isLikelyWebPort(int32_t port) {
    switch (port) {
    case 80: case 443: case 3000: case 3001: case 5000: case 5173: case 8000:
    case 8008: case 8080: case 8081: case 8443: case 8888: case 9000:
        return true;
    default:
        return false;
    }
}

lumo::Button* addUrlButton(lumo::Box& parent, const std::string& caption, const std::string& url) {
    // The URL is captured by value because the button outlives the caller's string.
    return lumo::addButton(parent, caption, [url] { openUrl(url); });
}

TunnelPopover::TunnelPopover(TunnelManager& tunnelManager)
    : tunnels(tunnelManager), host("tunnel-popover", "##tunnel-detail") {
    host.popover = true;
    host.modalWidth = 360;
    host.modalHeight = 320;
    // Both callbacks hold this, so the popover has to stay at its address while the host can call
    // them.
    host.build = [this] { return buildScene(); };
    host.onUpdate = [this] { refresh(); };
}

TunnelPopover::~TunnelPopover() = default;

void TunnelPopover::open(int32_t id) {
    instanceId = id;
    // The title, mapping and buttons are made in buildScene only, so switching to another instance
    // needs a new scene; refresh would change just the live labels.
    host.dirty = true;
    // The pointer as the window the popover is drawn in last saw it; a context that never had a frame knows none.
    const lumo::Context& context = host.context();
    // A negative coordinate stands for an unknown pointer, and the panel is then anchored at 0.
    host.popoverAnchorX = context.mouseX() < 0 ? 0 : context.mouseX();
    host.popoverAnchorY = context.mouseY() < 0 ? 0 : context.mouseY();
    host.open = true;
}

std::unique_ptr<lumo::Widget> TunnelPopover::buildScene() {
    // The pointers belong to the scene being replaced. They are cleared before the early return
    // below, so refresh cannot write to labels that are gone.
    stateLabel_ = connectionsLabel_ = uptimeLabel_ = sentLabel_ = receivedLabel_ = errorLabel_ = nullptr;
    copyText.clear();
    auto root = lumo::makeBox();
    root->direction = lumo::Box::Column;
    root->gap = 5;
    root->paddingLeft = root->paddingRight = 14;
    root->paddingTop = root->paddingBottom = 12;

    const TunnelRowLookup lookup = findTunnelRow(tunnels, instanceId);
    if (!lookup.found) {
        addScaledLabel(*root, "Tunnel is no longer running.", 1.2f);
        addSpacer(*root);
        lumo::Box* row = lumo::addRow(*root, 0);
        addSpacer(*row);
        lumo::addButton(*row, "Close", [this] { close(); });
        return root;
    }

    // Refers into the local lookup, which ends with this method, so the button callbacks take
    // copies or read members instead.
    const PortForward& f = lookup.row.forward;
    std::string title = forwardKind(f.type) + " tunnel";
    if (!f.label.empty()) title += "  [" + f.label + "]";
    addScaledLabel(*root, title, 1.35f);
    addScaledLabel(*root, "Connection: " + lookup.groupLabel, 1.15f);

    std::string mapping;
    // For a remote forward localPort is the port opened on the server, as in "remote :8080 →
    // localhost:3000". There is no local endpoint to copy, so copyText stays empty and the "Copy"
    // button is left out.
    if (f.type == PortForwardType::Remote) {
        mapping = "Mapping: remote :" + std::to_string(f.localPort) + " \u2192 " + f.remoteHost + ":" +
                  std::to_string(f.remotePort);
    } else if (f.type == PortForwardType::Dynamic) {
        mapping = "Mapping: SOCKS5 on " + endpoint(f);
        copyText = endpoint(f);
    } else {
        mapping = "Mapping: " + endpoint(f) + " \u2192 " + f.remoteHost + ":" + std::to_string(f.remotePort);
        copyText = endpoint(f);
    }
    addScaledLabel(*root, mapping, 1.1f);

    // The placeholders stand until the first refresh.
    stateLabel_ = addScaledLabel(*root, "State: \u2026", 1.1f);
    connectionsLabel_ = addScaledLabel(*root, "Active connections: \u2026", 1.1f);
    uptimeLabel_ = addScaledLabel(*root, "Uptime: \u2026", 1.1f);
    sentLabel_ = addScaledLabel(*root, "Sent: \u2026", 1.1f);
    receivedLabel_ = addScaledLabel(*root, "Received: \u2026", 1.1f);
    errorLabel_ = addScaledLabel(*root, "", 1.1f);
    errorLabel_->colorOverride = kErrorRed;
    errorLabel_->hasColorOverride = true;
    errorLabel_->visible = false;

    addSpacer(*root);
    lumo::Box* actions = lumo::addRow(*root, 8);
    if (!copyText.empty()) {
        lumo::addButton(*actions, "Copy", [text = copyText] { lumo::clipboardSetText(text); });
        if (f.type == PortForwardType::Local && isLikelyWebPort(f.localPort)) {
            const char* scheme = (f.localPort == 443 || f.localPort == 8443) ? "https" : "http";
            // A listener on every address is reached through loopback; browsers refuse "0.0.0.0" as a target.
            const bool wildcard = f.localHost.empty() || f.localHost == "0.0.0.0" || f.localHost == "*";
            const std::string urlHost = wildcard ? "localhost" : f.localHost;
            addUrlButton(*actions, "Open",
                         std::string(scheme) + "://" + urlHost + ":" + std::to_string(f.localPort));
        }
    }
    addSpacer(*actions);
    lumo::Button* stop = lumo::addButton(*actions, "Stop", [this] {
        tunnels.stopTunnel(instanceId);
        close();
    });
    stop->danger = true;
    lumo::addButton(*actions, "Close", [this] { close(); });
    return root;
}

void TunnelPopover::refresh() {
    // Null means the scene shows the "no longer running" message, which then stays until the user
    // closes it.
    if (!stateLabel_) return;
    const TunnelRowLookup lookup = findTunnelRow(tunnels, instanceId);
    if (!lookup.found) {
        close();
        return;
    }
    const TunnelRow& row = lookup.row;
    stateLabel_->label = "State: " + stateText(row.state);
    connectionsLabel_->label = "Active connections: " + std::to_string(row.connections);
    uptimeLabel_->label = "Uptime: " + formatTunnelUptime(row.uptimeSeconds);
    sentLabel_->label = "Sent: " + formatByteSize(row.bytesOut);
    receivedLabel_->label = "Received: " + formatByteSize(row.bytesIn);
    // Hiding and emptying the label outside state 3 keeps an earlier failure from staying on
    // screen after the state changes.
    const bool showError = row.state == 3 && !row.error.empty();
    errorLabel_->visible = showError;
    errorLabel_->label = showError ? "Error: " + row.error : std::string();
}

} // namespace ovrin
