/*
 * Connects cluster tabs to the swarm engine, the notifications and the confirmation modal. The
 * constructor builds the modal first, then gives the tab manager the factory and hook that set up
 * each cluster tab, and last registers the command and the toast subscription. The hook, the
 * command and the subscription capture this object, so the destructor stops the modal side and
 * then takes all of them back, along with the factory.
 */
#include "program/SwarmDashboard.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsManager.h"
#include "program/SwarmWiring.h"
#include "connections/ConnectionDb.h"
#include "swarm/ui/SwarmTabContent.h"
#include "terminal/tabs/TabManager.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace ovrin {

// ModalState is incomplete in this unit, so the pointer carries a deleter function defined where
// the type is known. It starts out null and wireModal fills it.
SwarmDashboard::SwarmDashboard(Services services) : s_(services), modal_(nullptr, &SwarmDashboard::destroyModalState) {
    wireModal();
    swarm::SwarmManager* manager = &s_.swarm.manager();
    s_.tabs.setSwarmTabFactory(
        [manager](const std::string& clusterId) { return std::make_unique<SwarmTabContent>(manager, clusterId); });
    s_.tabs.swarmTabHook = [this](ClusterTab& tab) {
        // The factory above makes every cluster tab, so each is a SwarmTabContent.
        if (auto* content = dynamic_cast<SwarmTabContent*>(&tab)) installHooks(*content);
    };
    registerCommands();
    subscribeToasts();
}

SwarmDashboard::~SwarmDashboard() {
    stop();
    for (uint64_t id : subscriptions_) s_.bus.unsubscribe(id);
    s_.commands.unregisterCommand("view.swarm");
    s_.tabs.swarmTabHook = nullptr;
    s_.tabs.setSwarmTabFactory(nullptr);
}

void SwarmDashboard::stop() {
    if (stopped_) return;
    stopped_ = true;
    stopModal();
}

bool SwarmDashboard::anyClusterMonitored() const { return !s_.swarm.clusterIds().empty(); }

uint32_t SwarmDashboard::openDashboard() {
    const std::string clusterId = s_.swarm.firstClusterId();
    if (clusterId.empty()) {
        spdlog::warn("Swarm: no cluster is being monitored");
        return 0;
    }
    const auto* status = s_.swarm.manager().clusterStatus(clusterId);
    // A missing status or an empty display name falls back to the cluster id.
    const std::string title = status && !status->displayName.empty() ? status->displayName : clusterId;
    return s_.tabs.openSwarmTab(clusterId, title);
}

void SwarmDashboard::installHooks(SwarmTabContent& tab) {
    tab.logTailsLeft = [this] { return logTailsLeft(); };
    tab.onShowRowDetail = [this](const std::string& title, const RowFields& fields) { showRowDetail(title, fields); };
    tab.eventBus = &s_.bus;
    tab.savedConnections = [this] { return savedConnections(); };
    tab.setControl(
        &s_.swarm.controller(),
        [this](const swarm::ControlAction& action, const std::string& explanation) { confirm(action, explanation); },
        [this](const std::string& title, const std::string& body) { explain(title, body); });
}

// The budget is the configured limit less the open log tabs: with a limit of 3 and two such tabs,
// 1 is left. The result goes below zero when more are open than the limit allows, for instance
// after the limit was lowered.
int SwarmDashboard::logTailsLeft() const {
    // This value stands when the setting cannot be read.
    int limit = 2;
    try {
        limit = s_.settings.getInt("swarm.max_log_tails");
    } catch (const std::exception& e) {
        spdlog::warn("Swarm: the log tail limit could not be read: {}", e.what());
    }
    int open = 0;
    // Log tabs are recognised by title alone, so any shell tab whose title starts with "logs: "
    // uses up one place.
    for (const TabManager::ShellTabInfo& info : s_.tabs.shellTabInfos())
        if (info.title.size() > 5 && info.title.compare(0, 6, "logs: ") == 0) ++open;
    return limit - open;
}

std::vector<swarm::ProfileRef> SwarmDashboard::savedConnections() const {
    std::vector<swarm::ProfileRef> out;
    try {
        // A throw from allProfiles comes before the first entry is added, so that failure returns
        // an empty list.
        for (const ConnectionProfile& profile : s_.connections.allProfiles())
            out.push_back({profile.id, profile.name, profile.hostname});
    } catch (const std::exception& e) {
        spdlog::error("Swarm: the saved connections could not be read: {}", e.what());
    }
    return out;
}

void SwarmDashboard::explain(const std::string& title, const std::string& body) {
    Notification n;
    n.key = "swarm:explain";
    n.title = title;
    n.body = body;
    n.level = 1;
    n.timeoutMs = 5000;
    s_.notifications.post(std::move(n));
}

void SwarmDashboard::registerCommands() {
    // Always enabled: with no cluster monitored it says so in the log; the menu's Dashboard entry is dim then.
    s_.commands.add("view.swarm", "View", "Swarm Dashboard", "Open the monitored Docker Swarm cluster in a tab",
                    [this] { openDashboard(); });
}

void SwarmDashboard::subscribeToasts() {
    subscriptions_.push_back(s_.bus.subscribe<Events::SwarmToastAction>([this](const Events::SwarmToastAction& e) {
        const auto* status = s_.swarm.manager().clusterStatus(e.clusterId);
        // A cluster the manager has no status for opens no tab; the click only leaves a debug
        // line.
        if (!status) {
            spdlog::debug("Swarm: toast for unknown cluster '{}'", e.clusterId);
            return;
        }
        const std::string title = status->displayName.empty() ? e.clusterId : status->displayName;
        s_.tabs.openSwarmTabAt(e.clusterId, title, e.selection);
    }));
}

} // namespace ovrin
