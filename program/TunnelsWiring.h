#pragma once

#include "tunnels/TunnelManager.h"
#include "tunnels/ui/TunnelsView.h"

#include <cstdint>
#include <string>

namespace ovrin {

class AppShell;
class CommandRegistry;
class ConnectionDb;
class EventBus;
class StatusBar;
struct ConnectionEditorServices;

// The tunnel manager joined to the rest of the program: the tab manager's session hooks feed it (after the plug-in
// engine, see SessionHooks in PluginsWiring.h), the status bar counts its tunnels, the connection editor saves and
// deletes forwards through it, profile changes make it reread its caches, and the Tunnels pane (with its editor and
// popover) shows it. Made after the tab manager and gone before it. UI thread only.
class TunnelsWiring final {
public:
    struct Services {
        ConnectionDb& connections;
        CommandRegistry& commands;
        EventBus& bus;
        StatusBar& statusBar;
    };

    // Builds the manager and the pane ("tunnels.show" is registered here, so before the key bindings load),
    // installs the status bar's provider, and subscribes to profile changes.
    explicit TunnelsWiring(Services services);
    // Takes the provider back before the manager goes.
    ~TunnelsWiring();
    TunnelsWiring(const TunnelsWiring&) = delete;
    TunnelsWiring& operator=(const TunnelsWiring&) = delete;

    // The connection editor's forward section writes through the manager, so the pane shows its changes at once.
    void fillEditorServices(ConnectionEditorServices& services);
    // The editor and the popover as hosted views of the shell.
    void addHostedViews(AppShell& shell);

    // Once per main-loop iteration, after the terminals' inbound data: refreshes the tunnels from their forwards.
    // True when a tunnel came, went, changed state or moved bytes, so the frame shows it.
    bool tick();

    TunnelManager& manager() { return manager_; }
    TunnelsView& view() { return view_; }

private:
    // What the status bar and the pane's live lines show, in one string.
    std::string liveFingerprint();

    Services s_;
    TunnelManager manager_;
    TunnelsView view_;
    uint64_t profileSubscription_ = 0;
    std::string lastFingerprint_;
};

} // namespace ovrin
