#pragma once

#include "connections_ui/editor/EditorServices.h"
#include "plugins/runtime/PluginEngine.h"

#include <cstdint>
#include <functional>

struct lua_State;
#include <string>
#include <vector>

namespace ovrin {

class EventBus;
class NotificationCenter;
class SettingsManager;
class TabManager;
class TunnelManager;

// The plug-in engine joined to the rest of the program: built after the swarm services and before the tunnels,
// started at once (its scheduler thread starts unless "plugins.enabled" is false), its finished runs published on
// the UI thread once per loop turn, and stopped at quit after the session is saved. UI thread only.
class PluginsWiring final {
public:
    struct Services {
        EventBus& bus;
        SettingsManager& settings;
        NotificationCenter& notifications;
    };

    // Starts the scheduler and the first read of the plug-ins (the shipped ones are installed into the configuration
    // first) on the engine's loader worker; the first frame does not wait for it. Their settings are registered when
    // it lands in `tick`; until then settings.json's values for them are kept as stored. `options` empty: the
    // configuration's plug-ins folder and data store, and the engine's own instances.
    explicit PluginsWiring(Services services, PluginEngine::Options options = {});
    // Stops the engine (again, when quit already did) before it goes.
    ~PluginsWiring();
    PluginsWiring(const PluginsWiring&) = delete;
    PluginsWiring& operator=(const PluginsWiring&) = delete;

    // A pane's session came up or ended. Neither waits on the network nor runs a script: a connect queues the
    // pane's instances, built on the engine's workers (their top levels run there); a closing pane's transport is
    // taken from the plug-ins before this returns, and a collection or build running on it gives up by itself.
    void onSessionConnected(uint32_t paneId, int profileId, SshTransport* transport, const ConnectionProfile& profile,
                            PaneStatusBarData* status, PanePluginViewData* panel);
    void onSessionClosed(uint32_t paneId);

    // Once per main-loop iteration: lands a finished read of the plug-ins and publishes the runs the scheduler
    // finished since the last call. True when either came, so the frame shows what they changed.
    bool tick();
    // Called by `tick` after a read of the plug-ins landed (their settings are registered by then).
    void setRegistryLoadedHandler(std::function<void()> handler) { registryLoaded_ = std::move(handler); }

    // The scheduler's end, at quit after the session is saved; the join is short because a stop ends every
    // remote wait and spends the running script's budget.
    void stop();

    // The loaded plug-ins as the connection editor's Plugins section lists them.
    std::vector<PluginChoice> pluginChoices() const;
    // "plugin.<id>.<key>" of every setting the loaded plug-ins declare, their notification permission included:
    // the settings page leaves them to the plug-ins' own view.
    std::vector<std::string> pluginSettingKeys() const;

    PluginEngine& engine() { return engine_; }

private:
    Services s_;
    PluginEngine engine_;
    uint64_t completionSubscription_ = 0;
    bool completed_ = false;
    std::function<void()> registryLoaded_;
};

// A test hook that exists only under the UI-test switch (OVRIN_UITEST): plug-in and screensaver scripts get
// `uitest_stall(seconds)` (registerUiTestStall), so a program test can make a script deliberately stuck past its
// deadline. Empty in a normal run: nothing is registered and no script can reach it.
std::function<void(lua_State*)> uiTestStallHook();

// The tab manager's two session hooks: a pane's connect and close reach the plug-in engine first, then the tunnel
// manager. Made after both and gone before either, so no hook outlives what it calls.
class SessionHooks final {
public:
    SessionHooks(TabManager& tabs, PluginsWiring& plugins, TunnelManager& tunnels);
    ~SessionHooks();
    SessionHooks(const SessionHooks&) = delete;
    SessionHooks& operator=(const SessionHooks&) = delete;

private:
    TabManager& tabs_;
};

} // namespace ovrin
