#include "swarm/engine/SwarmEvaluation.h"

#include "swarm/engine/SwarmConditions.h"
#include "swarm/engine/SwarmMetrics.h"
#include "swarm/engine/SwarmRules.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace ovrin::swarm {
namespace {

constexpr int32_t kInactive = static_cast<int32_t>(AlertPhase::Inactive);
constexpr int32_t kPending = static_cast<int32_t>(AlertPhase::Pending);
constexpr int32_t kFiring = static_cast<int32_t>(AlertPhase::Firing);
constexpr int32_t kResolving = static_cast<int32_t>(AlertPhase::Resolving);
constexpr int32_t kResolved = static_cast<int32_t>(AlertPhase::Resolved);

constexpr int32_t kFired = static_cast<int32_t>(AlertNotificationKind::Fired);
constexpr int32_t kResolvedKind = static_cast<int32_t>(AlertNotificationKind::Resolved);
constexpr int32_t kEscalated = static_cast<int32_t>(AlertNotificationKind::Escalated);

int32_t severityRank(int32_t severity) {
    return severity >= 0 && severity <= 2 ? severity : 0;
}

constexpr int64_t kTicksPerMs = 10'000;

int64_t elapsedSec(int64_t since, int64_t now) {
    return (now - since) / kTicksPerSecond;
}

struct Announcement {
    int32_t kind = kFired;
    std::string fingerprint;
};

// Everything one pass builds up while it walks the rules.
struct Pass {
    const std::string& clusterDefId;
    const SwarmSnapshot& snapshot;
    const SwarmSnapshot* previous;
    const std::vector<Silence>& silences;
    const std::map<std::string, AlertInstance>& previousInstances;
    int64_t now;
    const AlertTuning& tuning;
    const EvaluationContext& context;
    std::unordered_map<std::string, ReplicaCounts> tallies;
    std::set<std::string> draining;
    std::optional<ServiceTaskIndex> taskIndex;
    EvaluationResult result;
    std::vector<Announcement> announcements;
};

std::vector<AlertCandidate> candidatesFor(const Pass& pass, const AlertRule& rule) {
    const int64_t nowMs = pass.now / kTicksPerMs;
    switch (conditionScopeOf(rule.condition)) {
    case ConditionScope::Cluster:
        return clusterCandidates(rule, pass.snapshot, ClusterPollTimes{pass.context.lastGoodPollMs, nowMs});
    case ConditionScope::Node: return nodeCandidates(rule, pass.snapshot);
    case ConditionScope::Service: break;
    }
    const ServiceMeasureInputs inputs{pass.taskIndex ? &*pass.taskIndex : nullptr, pass.context.observations, nowMs};
    return serviceCandidates(rule, pass.snapshot, pass.previous, pass.tallies, pass.draining,
                             pass.tuning.groupBy == 1, inputs);
}

// Why an announcement is held back, or empty when it goes out.
std::string holdBackReason(const Pass& pass, const AlertRule& rule, const AlertCandidate& candidate,
                           const AlertInstance& instance) {
    if (candidate.graceSuppressed) {
        const int64_t start = candidate.graceStart ? *candidate.graceStart : instance.activeSince;
        const bool drain = candidate.graceLabel == "drain grace";
        const int32_t grace = drain ? pass.tuning.drainGraceSec : pass.tuning.updateGraceSec;
        if (elapsedSec(start, pass.now) < grace) return candidate.graceLabel;
    }
    if (instance.acked) return "acked";
    // Losing quorum is too serious to be silenced; it can still be acknowledged.
    if (rule.condition != static_cast<int32_t>(ConditionKind::ClusterQuorumLost) &&
        findSilence(pass.silences, rule, instance.instanceKey, pass.now))
        return "silenced";
    return {};
}

void stepCandidate(Pass& pass, const AlertRule& rule, const AlertCandidate& candidate) {
    const std::string fingerprint = alertFingerprint(rule.id, pass.clusterDefId, candidate.instanceKey);
    AlertInstance instance;
    if (auto it = pass.previousInstances.find(fingerprint); it != pass.previousInstances.end()) instance = it->second;
    instance.fingerprint = fingerprint;
    instance.ruleId = rule.id;
    instance.clusterId = pass.snapshot.clusterId;
    instance.instanceKey = candidate.instanceKey;
    instance.subject = candidate.subject;
    instance.value = candidate.value;
    instance.summary = candidate.summary;
    instance.lastSeenGeneration = pass.snapshot.sequence;
    instance.suppressedBy.clear();

    const int32_t severity =
        candidate.severityOverride ? *candidate.severityOverride : rule.severity;
    const bool escalated = instance.phase == kFiring && severityRank(severity) > severityRank(instance.severity);
    instance.severity = severity;

    bool justFired = false;
    if (instance.phase == kInactive || instance.phase == kResolved) {
        instance.phase = kPending;
        instance.phaseSince = instance.activeSince = pass.now;
    }
    if (instance.phase == kResolving) {
        instance.phase = kFiring;
    } else if (instance.phase == kPending && elapsedSec(instance.phaseSince, pass.now) >= rule.forSec) {
        instance.phase = kFiring;
        instance.firedAt = instance.phaseSince = pass.now;
        justFired = true;
    }

    if (justFired || escalated || (instance.phase == kFiring && !instance.notified)) {
        instance.suppressedBy = holdBackReason(pass, rule, candidate, instance);
        if (instance.suppressedBy.empty()) {
            const int32_t kind = escalated && instance.notified ? kEscalated : kFired;
            instance.notified = true;
            pass.announcements.push_back({kind, fingerprint});
        }
    }
    pass.result.instances[fingerprint] = std::move(instance);
}

// What becomes of an instance of the rule that produced no candidate this time; false when it leaves the map.
bool stepAbsent(Pass& pass, const AlertRule& rule, AlertInstance& instance) {
    instance.suppressedBy.clear();
    if (instance.phase == kInactive || instance.phase == kResolved) return false;
    if (instance.phase == kPending) {
        instance.phase = kInactive;
        instance.phaseSince = pass.now;
        return true;
    }
    if (instance.phase == kFiring) {
        instance.phase = kResolving;
        instance.phaseSince = pass.now;
    }
    if (instance.phase != kResolving || elapsedSec(instance.phaseSince, pass.now) < rule.resolveAfterSec) return true;

    const bool wasNotified = instance.notified;
    const bool wasAcked = instance.acked;
    const auto silence = findSilence(pass.silences, rule, instance.instanceKey, pass.now);
    const bool silenced = silence && silence->suppressResolved;
    instance.phase = kResolved;
    instance.resolvedAt = instance.phaseSince = pass.now;
    instance.acked = instance.notified = false;
    if (wasAcked)
        instance.suppressedBy = "acked";
    else if (silenced)
        instance.suppressedBy = "silenced";
    if (wasNotified && !wasAcked && !silenced) pass.announcements.push_back({kResolvedKind, instance.fingerprint});
    return true;
}

void resolveAbsent(Pass& pass, const AlertRule& rule) {
    for (const auto& [fingerprint, previous] : pass.previousInstances) {
        if (previous.ruleId != rule.id || pass.result.instances.count(fingerprint) > 0) continue;
        AlertInstance instance = previous;
        if (stepAbsent(pass, rule, instance)) pass.result.instances[fingerprint] = std::move(instance);
    }
}

void carryUnchanged(Pass& pass, const AlertRule& rule) {
    for (const auto& [fingerprint, previous] : pass.previousInstances)
        if (previous.ruleId == rule.id) pass.result.instances.emplace(fingerprint, previous);
}

using GroupKey = std::tuple<int32_t, int32_t, std::string>;

std::map<GroupKey, std::vector<std::string>> groupAnnouncements(const Pass& pass) {
    std::map<GroupKey, std::vector<std::string>> groups;
    for (const Announcement& a : pass.announcements) {
        const auto it = pass.result.instances.find(a.fingerprint);
        if (it == pass.result.instances.end()) continue;
        const AlertInstance& instance = it->second;
        std::string label;
        if (pass.tuning.groupBy == 1) label = instance.subject;
        if (pass.tuning.groupBy == 2) label = instance.fingerprint;
        groups[{a.kind, severityRank(instance.severity), label}].push_back(a.fingerprint);
    }
    return groups;
}

AlertNotification groupNotification(const Pass& pass, int32_t kind, const std::vector<std::string>& fingerprints) {
    const auto& instances = pass.result.instances;
    const AlertInstance& first = instances.at(fingerprints.front());
    AlertNotification n;
    n.kind = kind;
    n.severity = first.severity;
    n.clusterId = pass.snapshot.clusterId;
    n.fingerprints = fingerprints;
    if (fingerprints.size() == 1) {
        n.title = first.summary;
        if (kind == kResolvedKind) n.body = "resolved";
        return n;
    }
    n.title = alertGroupTitle(first.severity, static_cast<int32_t>(fingerprints.size()));
    for (const std::string& fingerprint : fingerprints) {
        if (!n.body.empty()) n.body += ", ";
        const std::string& key = instances.at(fingerprint).instanceKey;
        n.body += key.empty() ? "cluster" : key;
    }
    return n;
}

void notifyWithinCap(Pass& pass, const std::vector<int64_t>& recent) {
    auto& times = pass.result.recentNotifications;
    for (int64_t t : recent)
        if (pass.now - t < kRateCapWindowTicks) times.push_back(t);
    int64_t budget = static_cast<int64_t>(pass.tuning.maxNotificationsPerMinute) - static_cast<int64_t>(times.size());

    std::vector<std::string> heldBack;
    int32_t heldBackRank = 0;
    for (const auto& [key, fingerprints] : groupAnnouncements(pass)) {
        if (budget > 0) {
            pass.result.notifications.push_back(groupNotification(pass, std::get<0>(key), fingerprints));
            times.push_back(pass.now);
            --budget;
            continue;
        }
        for (const std::string& fingerprint : fingerprints) {
            pass.result.instances.at(fingerprint).suppressedBy = "rate cap";
            heldBack.push_back(fingerprint);
        }
        heldBackRank = std::max(heldBackRank, std::get<1>(key));
    }
    if (heldBack.empty()) return;
    // The summary of what the cap held back goes out although the budget is spent: nothing is dropped silently.
    AlertNotification notice;
    notice.kind = kFired;
    notice.severity = heldBackRank;
    notice.clusterId = pass.snapshot.clusterId;
    notice.title = std::to_string(heldBack.size()) + " more alert(s) held back by the rate cap";
    notice.fingerprints = std::move(heldBack);
    pass.result.notifications.push_back(std::move(notice));
    times.push_back(pass.now);
}

} // namespace

EvaluationResult evaluateAlerts(const std::string& clusterDefId, const SwarmSnapshot& snapshot,
                                const SwarmSnapshot* previous, const std::vector<AlertRule>& rules,
                                const std::vector<Silence>& silences,
                                const std::map<std::string, AlertInstance>& previousInstances, int64_t now,
                                const AlertTuning& tuning, const std::vector<int64_t>& recentNotifications,
                                const EvaluationContext& context) {
    Pass pass{clusterDefId, snapshot, previous, silences, previousInstances, now, tuning, context, {}, {}, {}, {}, {}};
    const EvaluationScope scope = context.scope;
    if (scope == EvaluationScope::AllRules) {
        pass.tallies = countReplicasByService(snapshot);
        pass.draining = drainingNodeNames(snapshot);
        pass.taskIndex.emplace(snapshot);
    }
    for (const AlertRule& rule : rules) {
        if (!rule.enabled) continue;
        const bool clusterRule =
            conditionScopeOf(rule.condition) == ConditionScope::Cluster;
        if (scope == EvaluationScope::ClusterRulesOnly && !clusterRule) {
            carryUnchanged(pass, rule);
            continue;
        }
        for (const AlertCandidate& candidate : candidatesFor(pass, rule)) {
            if (!globMatch(rule.targetGlob, candidate.instanceKey)) continue;
            if (!rule.excludeGlob.empty() && globMatch(rule.excludeGlob, candidate.instanceKey)) continue;
            stepCandidate(pass, rule, candidate);
        }
        resolveAbsent(pass, rule);
    }
    notifyWithinCap(pass, recentNotifications);
    return std::move(pass.result);
}

std::string alertFingerprint(const std::string& ruleId, const std::string& clusterDefId,
                             const std::string& instanceKey) {
    return ruleId + "|" + clusterDefId + "|" + instanceKey;
}

std::optional<Silence> findSilence(const std::vector<Silence>& silences, const AlertRule& rule,
                                   const std::string& instanceKey, int64_t now) {
    const Silence* found = nullptr;
    for (const Silence& silence : silences) {
        if (silence.until <= now) continue;
        if (!silence.ruleId.empty() && silence.ruleId != rule.id) continue;
        if (!silence.targetGlob.empty() && !globMatch(silence.targetGlob, instanceKey)) continue;
        if (found == nullptr || (silence.suppressResolved && !found->suppressResolved)) found = &silence;
    }
    if (found == nullptr) return std::nullopt;
    return *found;
}

int32_t parseAlertGroupBy(const std::string& text) {
    if (text == "severity_node") return 1;
    if (text == "none") return 2;
    return 0;
}

std::string alertGroupTitle(int32_t severity, int32_t count) {
    return std::to_string(count) + " " + severityLabel(severity) + " alert(s)";
}

std::string alertPhaseName(int32_t phase) {
    switch (phase) {
    case kInactive: return "inactive";
    case kPending: return "pending";
    case kFiring: return "firing";
    case kResolving: return "resolving";
    case kResolved: return "resolved";
    default: return "unknown";
    }
}

} // namespace ovrin::swarm
