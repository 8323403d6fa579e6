#pragma once

#include "app/WorkerThread.h"
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/engine/SwarmStore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ovrin {

class ConnectionDb;
class EventBus;
class ICredentialStore;
class NotificationCenter;
class SettingsManager;
struct SwarmClusterDef;

// The swarm engine joined to the rest of the program: the swarm database, the manager watching the saved clusters
// (and a replay of captured frames), the controller that runs control actions through the manager's connections,
// the threads those actions run on, and the reactions to swarm settings. Everything runs on the UI thread except
// the control-action threads, which this object owns and joins.
class SwarmWiring final {
public:
    struct Services {
        EventBus& bus;
        NotificationCenter& notifications;
        ConnectionDb& connections;
        ICredentialStore* credentials = nullptr;
        SettingsManager& settings;
    };

    // Opens configDir/swarm.db, builds the manager and the controller, applies the swarm settings, starts the saved
    // clusters when swarm monitoring is on, and adds the replay cluster when `replayDir` is not empty.
    SwarmWiring(const std::string& configDir, Services services, const std::string& replayDir);
    ~SwarmWiring();
    SwarmWiring(const SwarmWiring&) = delete;
    SwarmWiring& operator=(const SwarmWiring&) = delete;

    // Once per main-loop iteration.
    void tick();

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

    // Shut-down: the clusters stop (their sessions fail what is still waiting on them), then the action threads
    // are joined. The destructor does it when it was not called.
    void stop();

    // The first monitored cluster's id, empty when none is monitored.
    std::string firstClusterId() const;
    const std::vector<std::string>& clusterIds() const { return clusterIds_; }

    swarm::SwarmStore& store() { return store_; }
    swarm::SwarmManager& manager() { return manager_; }
    swarm::SwarmController& controller() { return controller_; }

private:
    void onSettingChanged(const std::string& key);
    void addSavedCluster(const SwarmClusterDef& definition);
    void postConvergenceReport(const swarm::PendingIntent& intent, const std::string& detail);

    Services s_;
    swarm::SwarmStore store_;
    swarm::SwarmManager manager_;
    swarm::SwarmController controller_;
    // Monitored clusters in the order they were added: saved clusters, then the replay, then clusters restarted
    // later.
    std::vector<std::string> clusterIds_;
    std::vector<uint64_t> subscriptions_;
    bool stopped_ = false;
    RetiredWorkers actions_;
};

} // namespace ovrin
