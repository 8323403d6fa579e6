/*
 * Runs the tunnel manager for the program and decides when its display needs a new frame. Each
 * tick refreshes the manager, then condenses the visible tunnel data into a string and compares it
 * with the previous one. The status bar's provider reads the same manager on demand, and a profile
 * change marks the manager stale.
 */
#include "program/TunnelsWiring.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/StatusBar.h"
#include "connections_ui/editor/EditorServices.h"
#include "shell/AppShell.h"
#include "tunnels/ui/TunnelPopover.h"

namespace ovrin {

TunnelsWiring::TunnelsWiring(Services services)
    : s_(services), manager_(services.connections), view_(manager_, services.commands) {
    s_.statusBar.setTunnelStatusProvider([this] {
        StatusBar::TunnelStatus status;
        for (const TunnelGroup& group : manager_.instances())
            for (const TunnelRow& row : group.rows) {
                // Rows without an instance are not counted: of three rows, one without an instance
                // and one in state 2, the total is 2 and the active count 1.
                if (!row.hasInstance) continue;
                ++status.total;
                if (row.state == 2) ++status.active;
            }
        return status;
    });
    // A profile renamed or deleted elsewhere must not linger in the pane under its old name.
    profileSubscription_ =
        s_.bus.subscribe<Events::ConnectionProfileChanged>([this](const Events::ConnectionProfileChanged&) {
            manager_.markStale();
        });
}

TunnelsWiring::~TunnelsWiring() {
    // Both callbacks capture this object, so they are removed here, before the members they use
    // are destroyed.
    s_.bus.unsubscribe(profileSubscription_);
    s_.statusBar.setTunnelStatusProvider({});
}

void TunnelsWiring::fillEditorServices(ConnectionEditorServices& services) {
    services.saveForward = [this](const PortForwardDef& forward) { return manager_.saveForward(forward); };
    services.deleteForward = [this](int id) { manager_.deleteForward(id); };
}

void TunnelsWiring::addHostedViews(AppShell& shell) {
    shell.addHostedView(view_.editor());
    shell.addHostedView(view_.popover().host);
}

bool TunnelsWiring::tick() {
    manager_.tick();
    // Taken after the manager's tick so that it reflects refreshed values. The stored string
    // starts empty, so a first tick with no groups reports no change.
    std::string fingerprint = liveFingerprint();
    if (fingerprint == lastFingerprint_) return false;
    lastFingerprint_ = std::move(fingerprint);
    return true;
}

std::string TunnelsWiring::liveFingerprint() {
    std::string s;
    for (const TunnelGroup& group : manager_.instances()) {
        // The row count includes rows without an instance, so adding or removing one still changes
        // the string. The separators keep neighbouring numbers apart: 1 and 23 must not read like
        // 12 and 3.
        s += std::to_string(group.paneId) + ',' + std::to_string(group.rows.size()) + ';';
        for (const TunnelRow& row : group.rows) {
            if (!row.hasInstance) continue;
            s += std::to_string(row.instanceId) + ',' + std::to_string(row.state) + ',' +
                 std::to_string(row.bytesOut) + ',' + std::to_string(row.bytesIn) + ',' +
                 std::to_string(row.connections) + ',' + std::to_string(row.error.size()) + ';';
            // The popover counts the uptime; nothing else shows it.
            if (view_.popover().isOpen()) s += std::to_string(row.uptimeSeconds) + ';';
        }
    }
    return s;
}

} // namespace ovrin
