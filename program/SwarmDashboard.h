#pragma once

#include "swarm/engine/ProfileRef.h"
#include "swarm/engine/SwarmControlTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The swarm dashboard joined to the program: the tab manager makes cluster tabs through it and every new one gets
// the program's callbacks (event bus, controller, confirmation, explanations, row detail, saved connections, log-tail
// budget); the "view.swarm" command and the Swarm menu's "Dashboard" entry open the first monitored cluster's tab; a
// click on a swarm toast opens or focuses the cluster's tab on that alert. The confirmation modal and the row
// detail view are hosted views of the shell, with the control-action worker (SwarmDashboardModal.cpp).
// UI thread only, except that worker.

namespace ovrin {

class AppShell;
class ClusterTab;
class CommandRegistry;
class ConnectionDb;
class EventBus;
class NotificationCenter;
class SettingsManager;
class SwarmTabContent;
class SwarmWiring;
class TabManager;

class SwarmDashboard final {
public:
    struct Services {
        EventBus& bus;
        NotificationCenter& notifications;
        CommandRegistry& commands;
        ConnectionDb& connections;
        SettingsManager& settings;
        TabManager& tabs;
        AppShell& shell;
        SwarmWiring& swarm;
    };
    using RowFields = std::vector<std::pair<std::string, std::string>>;

    explicit SwarmDashboard(Services services);
    ~SwarmDashboard();
    SwarmDashboard(const SwarmDashboard&) = delete;
    SwarmDashboard& operator=(const SwarmDashboard&) = delete;

    // "view.swarm": the first monitored cluster's tab; 0 (with a warning) when no cluster is monitored.
    uint32_t openDashboard();
    bool anyClusterMonitored() const;
    // Shut-down, before the swarm engine stops: the control-action worker is waited for (bounded by its time-out)
    // and the modal stops taking results. The destructor does it when it was not called.
    void stop();

    // The hook's parts, also used by tests of the wiring.
    void installHooks(SwarmTabContent& tab);
    int logTailsLeft() const;
    std::vector<swarm::ProfileRef> savedConnections() const;
    void explain(const std::string& title, const std::string& body);

    // ---- Confirmation modal, row detail view and the control-action worker (SwarmDashboardModal.cpp)
    // Builds both views, hands them to the shell and wires the modal's run.
    void wireModal();
    // Opens the modal on the action.
    void confirm(const swarm::ControlAction& action, const std::string& explanation);
    // Fills the row detail view and opens it.
    void showRowDetail(const std::string& title, const RowFields& fields);
    // Waits for the worker and detaches the modal's mailbox.
    void stopModal();

    // State of the modal side, owned by SwarmDashboardModal.cpp.
    struct ModalState;

private:
    void registerCommands();
    void subscribeToasts();

    static void destroyModalState(ModalState* state);

    Services s_;
    std::unique_ptr<ModalState, void (*)(ModalState*)> modal_;
    std::vector<uint64_t> subscriptions_;
    bool stopped_ = false;
};

} // namespace ovrin
