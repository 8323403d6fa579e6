#pragma once

#include "app/platform/SystemNotifier.h"
#include "swarm/engine/AlertTuning.h"
#include "swarm/engine/SwarmAlertTypes.h"
#include "swarm/engine/SwarmConditions.h"
#include "swarm/engine/SwarmEvaluation.h"
#include "swarm/engine/SwarmSnapshot.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The swarm monitor's alert engine: per monitored cluster the live alert instances, the silences and the times of
// recent notifications. After each snapshot it evaluates the rules, records history, stores the instances and sends
// every notification to webhooks, the desktop, sounds, local commands and toasts. It also answers the dashboard:
// acknowledging, silencing and lifting silences.
//
// Clusters are named by their def id ("cluster-<n>", "replay"). Times are 100-ns ticks of the wall clock since
// 1970 UTC, passed in by the caller. Everything runs on the UI thread, so there is no lock; the channels do their
// slow work on threads of their own.

namespace ovrin {
class NotificationCenter;
}

namespace ovrin::swarm {

class SwarmAlertSounds;
class SwarmCommands;
class SwarmStore;
class WebhookDispatcher;

struct ClusterAlertState {
    std::map<std::string, AlertInstance> instances;
    std::vector<Silence> silences;
    std::vector<int64_t> recentNotifications;
    std::string clusterName;
    // What the time-based conditions remember between snapshots: the tasks seen waiting and ending, and when a poll
    // last succeeded (milliseconds since 1970; monitoring's start until one has).
    TaskObservations observations;
    int64_t lastGoodPollMs = 0;
};

class SwarmAlerts final {
public:
    // Either may be null: without a store nothing is loaded or kept, without a centre no toast is posted.
    SwarmAlerts(NotificationCenter* notifications, SwarmStore* store);
    ~SwarmAlerts();
    SwarmAlerts(const SwarmAlerts&) = delete;
    SwarmAlerts& operator=(const SwarmAlerts&) = delete;

    // The wall clock in ticks.
    static int64_t nowTicks();

    // One pass after a new snapshot. With ClusterRulesOnly (a failed poll over the last snapshot marked failed) the
    // other rules' instances are left as they are.
    void applyTransitions(const std::string& clusterDefId, const std::string& clusterName,
                          const SwarmSnapshot& snapshot, const SwarmSnapshot* previous, int64_t now,
                          EvaluationScope scope = EvaluationScope::AllRules);
    ClusterAlertState& stateFor(const std::string& clusterDefId, int64_t now);
    void dispatch(ClusterAlertState& state, const std::string& clusterDefId,
                  const std::vector<AlertNotification>& notifications, const SwarmSnapshot& snapshot);

    // Never creates state: an unknown cluster has the shared empty map.
    const std::map<std::string, AlertInstance>& instancesFor(const std::string& clusterDefId) const;
    int32_t firingCount(const std::string& clusterDefId) const;

    void acknowledge(const std::string& clusterDefId, const std::string& fingerprint, int64_t now);
    void addSilence(const std::string& clusterDefId, int64_t now, const std::string& targetGlob, int64_t until,
                    const std::string& reason, const std::string& ruleId, bool suppressResolved);
    void silenceCluster(const std::string& clusterDefId, int64_t now, int64_t until, const std::string& reason);
    void resumeCluster(const std::string& clusterDefId, int64_t now);
    void liftTargetSilence(const std::string& clusterDefId, const std::string& instanceKey, int64_t now);
    bool isTargetSilenced(const std::string& clusterDefId, const std::string& instanceKey, int64_t now) const;
    bool silencedUntil(const std::string& clusterDefId, const std::string& instanceKey, int64_t now,
                       int64_t* until = nullptr) const;
    bool clusterSilenceUntil(const std::string& clusterDefId, int64_t now, int64_t* until = nullptr) const;
    void persistSilences(const std::string& clusterDefId);
    void recordHistory(const std::string& clusterDefId, const AlertInstance& instance, const std::string& event,
                       int64_t at);
    void forgetCluster(const std::string& clusterDefId);

    void setRules(std::vector<AlertRule>&& rules);
    const std::vector<AlertRule>& rules() const { return rules_; }
    void pruneHistory(int32_t retentionDays, int64_t now);
    static std::vector<AlertRule> seededAlertRules();

    // Not owned; may be null.
    void setWebhookDispatcher(WebhookDispatcher* dispatcher) { webhooks_ = dispatcher; }
    SystemNotifier& systemNotifier() { return systemNotifier_; }
    SwarmAlertSounds& sounds() { return *sounds_; }
    SwarmCommands& commands() { return *commands_; }

    // Written by the application from the settings.
    AlertTuning tuning;
    bool alertsEnabled = true;
    bool toastsEnabled = true;
    bool webhooksEnabled = false;

private:
    ClusterAlertState* find(const std::string& clusterDefId);
    const ClusterAlertState* find(const std::string& clusterDefId) const;
    int64_t observationKeepMs() const;
    void saveAlertState(const std::string& clusterDefId, const ClusterAlertState& state);
    void notifyDesktop(const AlertNotification& notification, const std::string& clusterName);
    void postToast(const AlertNotification& notification, const std::string& clusterDefId,
                   const std::string& clusterName);

    NotificationCenter* notifications_ = nullptr;
    SwarmStore* store_ = nullptr;
    WebhookDispatcher* webhooks_ = nullptr;
    SystemNotifier systemNotifier_;
    std::unique_ptr<SwarmAlertSounds> sounds_;
    std::unique_ptr<SwarmCommands> commands_;
    std::vector<AlertRule> rules_;
    std::map<std::string, ClusterAlertState> clusters_;
};

} // namespace ovrin::swarm
