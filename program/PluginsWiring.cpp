/*
 * Joins the plug-in engine to the event bus, the terminal panes' sessions and the main loop.
 * Session connects and closes arrive through the hooks that SessionHooks sets on the tab manager.
 * Results come back in tick, which has the engine publish them and reports a change from a flag
 * the bus subscription sets.
 */
#include "program/PluginsWiring.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "plugins/runtime/NotifyApi.h"
#include "plugins/runtime/UiTestStall.h"
#include "terminal/tabs/TabManager.h"
#include "tunnels/TunnelManager.h"

#include <cstdlib>
#include <utility>

namespace ovrin {

namespace {

PluginEngine::Options withUiTestHook(PluginEngine::Options options) {
    // A hook the caller supplied is kept; only an empty one is filled, and outside a UI-test run
    // it stays empty.
    if (!options.testHostFunctions) options.testHostFunctions = uiTestStallHook();
    return options;
}

} // namespace

std::function<void(lua_State*)> uiTestStallHook() {
    if (!std::getenv("OVRIN_UITEST")) return {};
    return &registerUiTestStall;
}

PluginsWiring::PluginsWiring(Services services, PluginEngine::Options options)
    : s_(services),
      engine_(&services.bus, &services.settings, &services.notifications, withUiTestHook(std::move(options))) {
    // Subscribed before the engine starts, so the flag's handler is in place for its first
    // completion.
    completionSubscription_ =
        s_.bus.subscribe<Events::PluginCollectionComplete>([this](const Events::PluginCollectionComplete&) {
            completed_ = true;
        });
    engine_.start();
}

PluginsWiring::~PluginsWiring() {
    stop();
    // The handler captures this object, so it must leave the bus before the members go.
    s_.bus.unsubscribe(completionSubscription_);
}

void PluginsWiring::onSessionConnected(uint32_t paneId, int profileId, SshTransport* transport,
                                       const ConnectionProfile& profile, PaneStatusBarData* status,
                                       PanePluginViewData* panel) {
    engine_.activateForPane(paneId, profileId, transport, profile, status, panel);
}

void PluginsWiring::onSessionClosed(uint32_t paneId) { engine_.deactivateForPane(paneId); }

bool PluginsWiring::tick() {
    completed_ = false;
    // Compared with the value after publishing: 0 then 1 means a read landed in this call, 1 then
    // 1 means none did.
    const uint64_t landedBefore = engine_.registryLoad();
    engine_.publishCompletions();
    const bool landed = engine_.registryLoad() != landedBefore;
    if (landed && registryLoaded_) registryLoaded_();
    // The exchange stands first so that the flag is reset even when a read landed.
    return std::exchange(completed_, false) || landed;
}

void PluginsWiring::stop() {
    if (!engine_.isRunning()) return;
    engine_.stop();
}

std::vector<PluginChoice> PluginsWiring::pluginChoices() const {
    std::vector<PluginChoice> choices;
    for (const PluginMetadata& plugin : engine_.plugins()) choices.push_back({plugin.id, plugin.name});
    return choices;
}

std::vector<std::string> PluginsWiring::pluginSettingKeys() const {
    std::vector<std::string> keys;
    for (const PluginMetadata& plugin : engine_.plugins()) {
        // A plug-in with two settings gives three keys; one with none still gives its notification
        // key.
        for (const PluginSettingDef& setting : plugin.settings)
            keys.push_back("plugin." + plugin.id + "." + setting.key);
        keys.push_back(notifyPermissionSettingKey(plugin.id));
    }
    return keys;
}

SessionHooks::SessionHooks(TabManager& tabs, PluginsWiring& plugins, TunnelManager& tunnels) : tabs_(tabs) {
    tabs_.setSessionConnectedHook([&plugins, &tunnels](uint32_t paneId, int profileId, SshTransport* transport,
                                                       const ConnectionProfile& profile, PaneStatusBarData* status,
                                                       PanePluginViewData* panel) {
        plugins.onSessionConnected(paneId, profileId, transport, profile, status, panel);
        tunnels.onSessionConnected(paneId, profileId, transport, profile);
    });
    tabs_.setSessionClosedHook([&plugins, &tunnels](uint32_t paneId) {
        plugins.onSessionClosed(paneId);
        tunnels.onSessionClosed(paneId);
    });
}

// The tab manager outlives the plug-ins and tunnels the lambdas refer to, so empty functions
// replace them.
SessionHooks::~SessionHooks() {
    tabs_.setSessionConnectedHook({});
    tabs_.setSessionClosedHook({});
}

} // namespace ovrin
