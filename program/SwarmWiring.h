#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "app/platform/DeliveryResult.h"
#include "connections/SwarmAlertCommandDef.h"
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/engine/WebhookDispatcher.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {

class CommandRegistry;
class ConnectionDb;
class EventBus;
class ICredentialStore;
class NotificationCenter;
class SettingsManager;
class SoundPlayer;
struct SwarmClusterDef;

namespace platform {
class FreedesktopNotifications;
}

// The swarm engine joined to the rest of the program: the swarm database, the manager watching the saved clusters
// (and a replay of captured frames) with its alert engine and the channels alerts leave by (webhooks, the desktop's
// notification service, sounds, local commands), the controller that runs control actions through the manager's
// connections, the threads those actions run on, and the reactions to swarm settings. Everything runs on the UI
// thread except the control-action threads, which this object owns and joins; answers from the desktop's
// notification service come back through a mailbox drained by the tick.
class SwarmWiring final {
public:
    struct Services {
        EventBus& bus;
        NotificationCenter& notifications;
        ConnectionDb& connections;
        ICredentialStore* credentials = nullptr;
        SettingsManager& settings;
        // Plays alert sounds; none means alerts stay silent.
        SoundPlayer* sounds = nullptr;
    };

    // Opens configDir/swarm.db, builds the manager and the controller, applies the swarm settings, starts the saved
    // clusters when swarm monitoring is on, and adds the replay cluster when `replayDir` is not empty.
    SwarmWiring(const std::string& configDir, Services services, const std::string& replayDir);
    ~SwarmWiring();
    SwarmWiring(const SwarmWiring&) = delete;
    SwarmWiring& operator=(const SwarmWiring&) = delete;

    // Once per main-loop iteration; true when the window has something new to show (see SwarmManager::tick).
    bool tick();

    void applySwarmSettings();
    void startSavedClusters();
    // Removes every cluster built from a saved definition; the replay keeps running. Returns how many went.
    int stopSavedClusters();
    void restartSavedClusters();
    // Writes the edited definitions (new ones get their id), deletes the ones no longer listed, then restarts.
    // A database error ends it where it happened and reaches the caller.
    void saveClusters(std::vector<SwarmClusterDef>& definitions);

    // Runs a confirmed action on a thread of its own: through the controller, then, when it succeeded, into the
    // manager's pending intents; `posted` gets the outcome on that thread.
    void runControlAction(const swarm::ControlAction& action,
                          std::function<void(bool ok, const std::string& message)> posted = {});
    // The command that allows or forbids control actions on the first monitored cluster.
    void toggleControl();

    // Shut-down: the webhook delivery and the alert command under way are cancelled, the clusters stop (their
    // sessions fail what is still waiting on them), then the action threads are joined; none of it waits on a
    // peer. The destructor does it when it was not called.
    void stop();

    // Reads the alert commands from the connections database and hands the runnable ones to the alert engine.
    void loadAlertCommands();
    // Deletes the stored commands no longer listed, writes the edited ones (new ones get their id), then reloads.
    // A database error (a refused insert included) ends it where it happened and reaches the caller.
    void saveAlertCommands(std::vector<SwarmAlertCommandDef>& commands);
    // Stores the URLs typed for the listed webhooks (by id) and every webhook's header values in the credential
    // store, removes the secrets of webhooks no longer listed, then writes the list to swarm.db and to the
    // dispatcher. Throws, before anything reaches swarm.db, when a secret could not be written, and before the
    // dispatcher takes the list when swarm.db refused it.
    void saveWebhooks(std::vector<swarm::WebhookConfig>& webhooks, const std::map<std::string, std::string>& urls);

    // The maintenance-window commands, on the first monitored cluster. `durationTicks` 0 silences without end.
    void silenceFirstCluster(int64_t durationTicks, const std::string& reason);
    void resumeFirstCluster();
    // Asks the desktop's notification service for the test notification without waiting for it; `done` runs on
    // the UI thread, in a later tick, with the outcome.
    void sendTestNotification(std::function<void(const DeliveryResult&)> done);
    // The test command: the outcome as a toast and a log line.
    void testNotificationCommand();
    // A test delivery to every configured webhook; with none, a toast says so.
    void testWebhooks();
    // The maintenance-window, control opt-in and test commands above.
    void registerCommands(CommandRegistry& commands);

    // The first monitored cluster's id, empty when none is monitored.
    std::string firstClusterId() const;
    const std::vector<std::string>& clusterIds() const { return clusterIds_; }

    swarm::SwarmStore& store() { return store_; }
    swarm::SwarmManager& manager() { return manager_; }
    swarm::SwarmController& controller() { return controller_; }
    swarm::SwarmAlerts& alerts() { return manager_.alerts; }
    swarm::WebhookDispatcher& webhooks() { return webhooks_; }

private:
    void onSettingChanged(const std::string& key);
    void onProfileChanged(int profileId);
    // Whether one of the cluster's managers is the profile or is reached through it as a jump host.
    bool reachesThrough(const SwarmClusterDef& definition, int profileId) const;
    void addSavedCluster(const SwarmClusterDef& definition);
    void postConvergenceReport(const swarm::PendingIntent& intent, const std::string& detail);
    void warnWhenNotifierUnavailable();
    std::string displayNameOf(const std::string& clusterId) const;

    Services s_;
    swarm::SwarmStore store_;
    // Declared before the manager: the alert engine hands it deliveries until the manager is gone.
    swarm::WebhookDispatcher webhooks_;
    swarm::SwarmManager manager_;
    swarm::SwarmController controller_;
    // Monitored clusters in the order they were added: saved clusters, then the replay, then clusters restarted
    // later.
    std::vector<std::string> clusterIds_;
    std::vector<uint64_t> subscriptions_;
    bool stopped_ = false;
    RetiredWorkers actions_;
    // The desktop's notification service (also held by the alert engine's notifier) and whether start-up still
    // owes the warning about it, given once its first check has finished.
    std::shared_ptr<platform::FreedesktopNotifications> desktopNotifications_;
    bool notifierCheckPending_ = false;
    // Answers arriving on other threads, run on the UI thread by the tick.
    std::shared_ptr<Mailbox<std::function<void()>>> answers_;
};

} // namespace ovrin
