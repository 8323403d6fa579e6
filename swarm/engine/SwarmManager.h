#pragma once

#include "app/Events.h"
#include "ssh/HopConfig.h"
#include "swarm/engine/ClusterMonitor.h"
#include "swarm/engine/EventLog.h"
#include "swarm/engine/SwarmAlerts.h"
#include "swarm/engine/SwarmChangeEvents.h"
#include "swarm/engine/SwarmCollector.h"
#include "swarm/engine/SwarmControlTypes.h"
#include "swarm/engine/SwarmSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

// The swarm monitoring engine's spine: one entry per watched cluster, each with an ordered list of candidate
// manager connections, the session to the candidate in use and the monitor thread polling through it. The tick, on
// the UI thread, takes in what the monitors produced: failover between candidates, reachability and change events,
// metric samples, pending intents of control actions and finished deep inspections.

namespace ovrin {
class EventBus;
class NotificationCenter;
} // namespace ovrin

namespace ovrin::swarm {

class ManagedSession;
class SwarmStore;

class SwarmManager final {
public:
    struct Candidate {
        std::string profileId;
        std::string name;
        std::string host;
        std::vector<HopConfig> hops;
    };

    struct ClusterStatus {
        std::string clusterId;
        std::string displayName;
        std::shared_ptr<const SwarmSnapshot> latest;
        int64_t lastPollAtMs = 0;
        bool unreachable = false;
        int32_t failures = 0;
        std::string description;
        // The message of the latest failed poll; emptied by the next successful one. A failed poll publishes no
        // snapshot, so this is the only place its reason reaches the dashboard.
        std::string lastError;
    };

    struct DeepResult {
        std::function<void(bool ok, std::vector<SwarmTask> tasks)> done;
        bool ok = false;
        std::vector<SwarmTask> tasks;
    };

    struct DeepMailbox {
        std::mutex mutex;
        std::vector<DeepResult> results;
    };

    struct PendingIntentRequest {
        std::string clusterId;
        ControlAction action;
    };

    struct Entry;

    // Opens the connection to one candidate; the name is the cluster's display name, used in log lines.
    using SessionFactory =
        std::function<std::shared_ptr<ManagedSession>(const Candidate& candidate, const std::string& displayName)>;
    using IntentExpiredFn = std::function<void(const std::string& clusterId, const PendingIntent& intent,
                                               const std::string& detail)>;
    using DeepDoneFn = std::function<void(bool ok, std::vector<SwarmTask> tasks)>;

    SwarmManager(EventBus& bus, NotificationCenter& notifications, SwarmStore* store);
    ~SwarmManager();
    SwarmManager(const SwarmManager&) = delete;
    SwarmManager& operator=(const SwarmManager&) = delete;

    // Replaces how sessions are made (before the first addCluster); the default opens an SSH session.
    void setSessionFactory(SessionFactory factory);

    void addCluster(std::string clusterId, std::string displayName, std::vector<Candidate> candidates,
                    CollectorConfig collectorConfig, MonitorTiming timing, bool hasOwnIntervals);
    void addReplayCluster(std::string clusterId, std::string displayName, std::string directory);
    void removeCluster(const std::string& clusterId);

    // UI thread, once per loop iteration. True when it took something the window shows (a snapshot, a failed or
    // lost poll, a deep inspection's result): nothing else asks for a frame for those.
    bool tick();

    // Any thread (control actions). Blocks for at most the time-out; never throws.
    CollectorExecResult exec(const std::string& clusterId, const std::string& command, int timeoutMs);
    // Any thread; only queues, the next tick turns the action into a pending intent.
    void recordPendingIntent(const std::string& clusterId, const ControlAction& action);

    void pollNow(const std::string& clusterId);
    void setPaused(const std::string& clusterId, bool paused);
    bool isPaused(const std::string& clusterId) const;

    void setPollIntervals(int pollSec, int taskPollSec);
    void setConvergeWatchSec(int sec);
    void setMetricsRetention(bool enabled, int hours);

    const ClusterStatus* clusterStatus(const std::string& clusterId) const;
    const EventLog* eventLog(const std::string& clusterId) const;
    // `key` as intentKey gives it: a service's Docker name, a node's ID.
    const PendingIntent* pendingIntentFor(const std::string& clusterId, const std::string& key) const;
    const std::set<std::string>& pinnedServices(const std::string& clusterId) const;
    void togglePinnedService(const std::string& clusterId, const std::string& serviceKey);
    std::vector<std::string> unlistedManagers(const std::string& clusterId) const;
    std::string viaNode(const std::string& clusterId) const;
    int currentProfileId(const std::string& clusterId) const;
    std::string dockerCommand(const std::string& clusterId) const;
    // The swarm database; null when it failed to open.
    SwarmStore* store() const { return store_; }

    // The callback runs exactly once, on the UI thread in a later tick, unless it or the service name is empty.
    void startDeepInspect(const std::string& clusterId, const std::string& serviceName, DeepDoneFn done);

    // Candidate handling, kept apart from the threads so it can be checked on its own.
    enum class FailoverStep { Stay, Switch };
    // `failures` is the count before this failed poll.
    static FailoverStep failoverStep(PollFailureKind kind, std::size_t candidateCount, int32_t failures);
    // Lower-cased host names of the managers that are up and reachable.
    static std::set<std::string> healthyManagerHosts(const SwarmSnapshot& snapshot);
    // Stable: the last good profile first, then healthy managers, then the rest; `currentIndex` follows the
    // candidate it pointed at.
    static void orderCandidates(std::vector<Candidate>& candidates, int64_t& currentIndex,
                                const std::string& lastGoodProfile, const std::set<std::string>& healthyHosts);
    static std::vector<std::string> unlistedManagerHosts(const SwarmSnapshot& snapshot,
                                                         const std::vector<Candidate>& candidates);

    // Public: the application sets these directly.
    IntentExpiredFn onIntentExpired;
    bool eventsStreamEnabled = true;

    // The alert engine: the tick evaluates each cluster's rules after every new snapshot, and its cluster rules
    // after every failed poll. The application and the dashboard use it directly.
    SwarmAlerts alerts;

private:
    Entry* find(const std::string& clusterId) const;
    void switchToCandidate(Entry& entry, std::size_t index, const std::string& reason);
    void ensurePinsLoaded(Entry& entry);
    bool tickEntry(Entry& entry, ClusterStatus& status);
    void afterSuccessfulPoll(Entry& entry);
    void afterFailedPoll(Entry& entry, const std::string& message);
    void evaluateFailedPoll(const Entry& entry, const ClusterStatus& status, const std::string& message);
    void recordReachability(Entry& entry, bool lost, const std::string& message, int64_t atMs);
    void storeMetricSamples(Entry& entry, const SwarmSnapshot& snapshot);
    void drainPendingIntents();
    bool drainDeepResults();
    void checkConvergence(Entry& entry, const SwarmSnapshot& snapshot);
    void reapDeepJobs(Entry& entry, bool all);
    void stopEntry(Entry& entry);
    void publishQueued();
    int64_t steadyNowNs() const;

    using QueuedEvent = std::variant<Events::SwarmReachabilityChanged, Events::SwarmSnapshotUpdated>;

    EventBus& bus_;
    NotificationCenter& notifications_;
    std::mutex intentMutex_;
    std::vector<PendingIntentRequest> intentQueue_;
    std::shared_ptr<DeepMailbox> deepMailbox_;
    int64_t convergeWatchSec_ = 90;
    SwarmStore* store_ = nullptr;
    bool metricsEnabled_ = true;
    SessionFactory sessionFactory_;
    // Guards the entry list and every entry's session pointer against exec on a worker thread. The UI thread is the
    // only writer, so it reads without the lock and takes it only to change them.
    mutable std::mutex entriesMutex_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<ClusterStatus> statuses_;
    std::vector<QueuedEvent> queued_;
};

} // namespace ovrin::swarm
