#pragma once

#include "swarm/engine/AlertTuning.h"
#include "swarm/engine/SwarmAlertTypes.h"
#include "swarm/engine/SwarmSnapshot.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One evaluation of the alert rules over a new snapshot of a cluster: the instances move through their phases,
// the announcements are held back by grace, acknowledgement or silence, folded into grouped notifications and
// capped per minute. Pure: it writes, logs and sends nothing. Times are 100-ns ticks since 1970 UTC.

namespace ovrin::swarm {

struct EvaluationResult {
    std::map<std::string, AlertInstance> instances;
    std::vector<AlertNotification> notifications;
    std::vector<int64_t> recentNotifications;
};

struct TaskObservations;

// Which rules a pass measures. A failed poll measures the cluster rules only, over the last good snapshot marked
// failed; the instances of every other rule are carried unchanged, since nothing new is known about them.
enum class EvaluationScope { AllRules, ClusterRulesOnly };

// What the time-based conditions read besides the snapshots: the cluster's task memory (may be null: those
// conditions then see nothing) and when a poll last succeeded, in milliseconds since 1970.
struct EvaluationContext {
    EvaluationScope scope = EvaluationScope::AllRules;
    const TaskObservations* observations = nullptr;
    int64_t lastGoodPollMs = 0;
};

inline constexpr int64_t kTicksPerSecond = 10'000'000;

// The window of the per-minute notification cap.
inline constexpr int64_t kRateCapWindowTicks = 60 * kTicksPerSecond;

// Fingerprints are keyed by the cluster def id (our own name for the monitored cluster), not by Docker's cluster
// id: a re-initialised swarm keeps its alerts, and two definitions watching one swarm keep theirs apart.
EvaluationResult evaluateAlerts(const std::string& clusterDefId, const SwarmSnapshot& snapshot,
                                const SwarmSnapshot* previous, const std::vector<AlertRule>& rules,
                                const std::vector<Silence>& silences,
                                const std::map<std::string, AlertInstance>& previousInstances, int64_t now,
                                const AlertTuning& tuning, const std::vector<int64_t>& recentNotifications,
                                const EvaluationContext& context = {});

// rule id, "|", cluster def id, "|", instance key.
std::string alertFingerprint(const std::string& ruleId, const std::string& clusterDefId,
                             const std::string& instanceKey);

// The first live silence covering the rule and the key; a later one replaces it when only the later one also holds
// back resolutions.
std::optional<Silence> findSilence(const std::vector<Silence>& silences, const AlertRule& rule,
                                   const std::string& instanceKey, int64_t now);

// "severity_node" 1, "none" 2, anything else 0.
int32_t parseAlertGroupBy(const std::string& text);

// "3 warning alert(s)".
std::string alertGroupTitle(int32_t severity, int32_t count);

// "inactive", "pending", "firing", "resolving", "resolved"; "unknown" for any other value.
std::string alertPhaseName(int32_t phase);

} // namespace ovrin::swarm
