/*
 * Keeps one alert state per cluster, created on first use and filled from the store if there is
 * one. A new snapshot goes through applyTransitions, which drops expired silences, updates the
 * observations, evaluates the rules, writes history and state, and then hands the notifications to
 * the enabled channels. The dashboard's calls change the same state and write it back at once. The
 * store receives whole lists, so a cluster's state must be loaded before it is changed and saved.
 */
#include "swarm/engine/SwarmAlerts.h"

#include "app/platform/LogEscape.h"
#include "app/platform/NotificationCenter.h"
#include "swarm/engine/SwarmAlertSounds.h"
#include "swarm/engine/SwarmCommands.h"
#include "swarm/engine/SwarmRules.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/engine/WebhookDispatcher.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

namespace ovrin::swarm {
namespace {

// A tick is 100 ns, so 10,000 of them make a millisecond. Silences and alert phases use ticks,
// while poll times, observations and history use milliseconds.
constexpr int64_t kTicksPerMs = 10'000;
constexpr int32_t kToastTimeoutMs = 8000;
constexpr uint8_t kSwarmAlertAction = 3;

// With both filters empty the silence covers every rule and instance. One that names only a rule
// is not cluster-wide and survives silenceCluster and resumeCluster.
bool isClusterWide(const Silence& silence) {
    return silence.ruleId.empty() && silence.targetGlob.empty();
}

// Built from the silence's own fields: cluster-1, no rule, node-* and 500 give
// "cluster-1||node-*@500". Two silences with the same four values share an id.
std::string silenceId(const std::string& clusterDefId, const std::string& ruleId, const std::string& targetGlob,
                      int64_t until) {
    return clusterDefId + "|" + ruleId + "|" + targetGlob + "@" + std::to_string(until);
}

const char* historyEvent(int32_t kind) {
    switch (static_cast<AlertNotificationKind>(kind)) {
    case AlertNotificationKind::Resolved: return "resolved";
    case AlertNotificationKind::Escalated: return "escalated";
    case AlertNotificationKind::Fired: break;
    }
    return "fired";
}

} // namespace

// The seeded rules apply until setRules replaces them. The command runner gets the same store
// pointer, which may be null.
SwarmAlerts::SwarmAlerts(NotificationCenter* notifications, SwarmStore* store)
    : notifications_(notifications),
      store_(store),
      sounds_(std::make_unique<SwarmAlertSounds>()),
      commands_(std::make_unique<SwarmCommands>(store)),
      rules_(seededAlertRules()) {}

// Defined here because the unique_ptr members need the complete sound and command types to delete
// them; the header only declares those.
SwarmAlerts::~SwarmAlerts() = default;

int64_t SwarmAlerts::nowTicks() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

std::vector<AlertRule> SwarmAlerts::seededAlertRules() {
    return swarm::seededAlertRules();
}

ClusterAlertState* SwarmAlerts::find(const std::string& clusterDefId) {
    auto it = clusters_.find(clusterDefId);
    return it == clusters_.end() ? nullptr : &it->second;
}

const ClusterAlertState* SwarmAlerts::find(const std::string& clusterDefId) const {
    auto it = clusters_.find(clusterDefId);
    return it == clusters_.end() ? nullptr : &it->second;
}

// Loads a cluster once, on first use. The reference stays valid while other clusters are added,
// since map nodes do not move, but forgetCluster ends it.
ClusterAlertState& SwarmAlerts::stateFor(const std::string& clusterDefId, int64_t now) {
    if (ClusterAlertState* existing = find(clusterDefId)) return *existing;
    ClusterAlertState& state = clusters_[clusterDefId];
    // Gives the time since the last good poll a starting point even if no poll ever succeeds.
    state.lastGoodPollMs = now / kTicksPerMs;
    if (store_ == nullptr) return state;
    state.instances = store_->loadAlertState(clusterDefId);
    state.silences = store_->loadSilences(clusterDefId, now);
    if (!state.silences.empty())
        spdlog::info("Swarm: restored {} silence(s) for '{}'", state.silences.size(), clusterDefId);
    // Whatever was firing before the restart has been announced already.
    SwarmStore::markFiringNotified(state.instances);
    if (!state.instances.empty())
        spdlog::info("Swarm: rehydrated {} alert(s) for '{}'", state.instances.size(), clusterDefId);
    return state;
}

void SwarmAlerts::applyTransitions(const std::string& clusterDefId, const std::string& clusterName,
                                   const SwarmSnapshot& snapshot, const SwarmSnapshot* previous, int64_t now,
                                   EvaluationScope scope) {
    ClusterAlertState& state = stateFor(clusterDefId, now);
    state.clusterName = clusterName;
    const std::size_t before = state.silences.size();
    // A silence whose end equals now has already expired. Removing it before the evaluation keeps
    // it from muting this pass, and the store is written only if something was removed.
    std::erase_if(state.silences, [now](const Silence& s) { return s.until <= now; });
    if (state.silences.size() != before) persistSilences(clusterDefId);
    // A failed poll skips this block, so lastGoodPollMs stays put and the gap to now keeps
    // growing. The old snapshot is not observed a second time either.
    if (scope == EvaluationScope::AllRules) {
        state.lastGoodPollMs = now / kTicksPerMs;
        observeTasks(state.observations, snapshot, now / kTicksPerMs, observationKeepMs());
    }
    // With alerts off, silences still expire and observations still build up, but the instances
    // stay frozen as they were.
    if (!alertsEnabled) return;

    const EvaluationContext context{scope, &state.observations, state.lastGoodPollMs};
    EvaluationResult result = evaluateAlerts(clusterDefId, snapshot, previous, rules_, state.silences,
                                             state.instances, now, tuning, state.recentNotifications, context);
    // The new instances must be in place before the loop and dispatch below, as both look up
    // fingerprints in this map.
    state.instances = std::move(result.instances);
    state.recentNotifications = std::move(result.recentNotifications);
    for (const AlertNotification& notification : result.notifications) {
        for (const std::string& fingerprint : notification.fingerprints) {
            auto it = state.instances.find(fingerprint);
            if (it == state.instances.end()) continue;
            // One entry is written per fingerprint, so a notification covering three alerts leaves
            // three. The time is the start of the instance's phase, not the time of this pass.
            recordHistory(clusterDefId, it->second, historyEvent(notification.kind), it->second.phaseSince);
        }
    }
    saveAlertState(clusterDefId, state);
    dispatch(state, clusterDefId, result.notifications, snapshot);
}

// Each channel has its own switch and gets the full list in the same order, so turning one off
// does not affect the others. alertsEnabled is not checked here; applyTransitions returns before
// this call when it is off.
void SwarmAlerts::dispatch(ClusterAlertState& state, const std::string& clusterDefId,
                           const std::vector<AlertNotification>& notifications, const SwarmSnapshot& snapshot) {
    if (webhooks_ != nullptr && webhooksEnabled)
        for (const AlertNotification& n : notifications)
            webhooks_->enqueue(n, state.instances, state.clusterName, &snapshot);
    if (systemNotifier_.enabled)
        for (const AlertNotification& n : notifications) notifyDesktop(n, state.clusterName);
    if (sounds_->isEnabled())
        for (const AlertNotification& n : notifications) sounds_->playFor(n);
    if (commands_->isEnabled())
        for (const AlertNotification& n : notifications)
            commands_->enqueue(n, state.instances, state.clusterName, clusterDefId);
    if (notifications_ != nullptr && toastsEnabled)
        for (const AlertNotification& n : notifications) postToast(n, clusterDefId, state.clusterName);
}

// The desktop may take its time to answer (or never, without a notification daemon): the UI thread only hands
// the notification over. The answer arrives on the back end's thread and is only logged.
void SwarmAlerts::notifyDesktop(const AlertNotification& notification, const std::string& clusterName) {
    const AlertNotificationText text{notification.severity, notification.title, notification.body};
    // The callback captures nothing, so it touches no member of this object from the other thread.
    systemNotifier_.deliverAsync(SystemNotifier::makeAlertNotification(text, clusterName), false,
                                 [](const DeliveryResult& result) {
                                     if (!result.ok)
                                         spdlog::debug("Swarm: desktop notification not shown: {}",
                                                       escapeForLog(result.message));
                                 });
}

void SwarmAlerts::postToast(const AlertNotification& notification, const std::string& clusterDefId,
                            const std::string& clusterName) {
    Notification toast;
    toast.key = "swarm:" + clusterDefId;
    toast.title = notification.title.empty() ? clusterName : notification.title;
    toast.body = notification.body;
    // Severities are plain integers and may name no enumerator; the clamp turns 7 into 2 and -1
    // into 0.
    toast.level = std::clamp(notification.severity, 0, 2);
    toast.timeoutMs = notification.severity == static_cast<int32_t>(Severity::Critical) ? 0 : kToastTimeoutMs;
    // Only the first fingerprint travels with the toast, even if the notification covers several.
    // Without one, the click action keeps its default.
    if (!notification.fingerprints.empty()) {
        toast.clickAction = kSwarmAlertAction;
        toast.actionData = notification.fingerprints.front();
    }
    // The evaluation already capped this cluster's notifications per minute and folded the rest into one notice;
    // the centre's own per-key limit would drop exactly that notice.
    toast.producerRateLimited = true;
    notifications_->post(std::move(toast));
}

// The shared empty map allows returning a reference without inserting the cluster. For a known
// cluster the reference is to live data, which the next evaluation replaces.
const std::map<std::string, AlertInstance>& SwarmAlerts::instancesFor(const std::string& clusterDefId) const {
    static const std::map<std::string, AlertInstance> kNone;
    const ClusterAlertState* state = find(clusterDefId);
    return state == nullptr ? kNone : state->instances;
}

// Only the Firing phase counts, not Pending or Resolving. An acknowledged alert still counts,
// because acknowledging leaves its phase alone.
int32_t SwarmAlerts::firingCount(const std::string& clusterDefId) const {
    const auto& instances = instancesFor(clusterDefId);
    return static_cast<int32_t>(std::count_if(instances.begin(), instances.end(), [](const auto& entry) {
        return entry.second.phase == static_cast<int32_t>(AlertPhase::Firing);
    }));
}

// Uses find rather than stateFor, so an unknown cluster or fingerprint changes nothing and loads
// nothing.
void SwarmAlerts::acknowledge(const std::string& clusterDefId, const std::string& fingerprint, int64_t now) {
    ClusterAlertState* state = find(clusterDefId);
    if (state == nullptr) return;
    auto it = state->instances.find(fingerprint);
    if (it == state->instances.end()) return;
    it->second.acked = true;
    it->second.suppressedBy = "acked";
    recordHistory(clusterDefId, it->second, "acked", now);
    saveAlertState(clusterDefId, *state);
}

void SwarmAlerts::addSilence(const std::string& clusterDefId, int64_t now, const std::string& targetGlob,
                             int64_t until, const std::string& reason, const std::string& ruleId,
                             bool suppressResolved) {
    // Loads the stored silences first; otherwise the save at the end would replace them with a
    // list holding just the new one.
    ClusterAlertState& state = stateFor(clusterDefId, now);
    Silence silence;
    silence.id = silenceId(clusterDefId, ruleId, targetGlob, until);
    silence.clusterDefId = clusterDefId;
    silence.ruleId = ruleId;
    silence.targetGlob = targetGlob;
    silence.until = until;
    silence.suppressResolved = suppressResolved;
    silence.reason = reason;
    state.silences.push_back(std::move(silence));
    persistSilences(clusterDefId);
}

// Old cluster-wide silences go first, so a shorter new end time takes effect instead of being
// outlasted. Silences bound to a rule or a target stay. The final true is suppressResolved, which
// clusterSilenceUntil looks for.
void SwarmAlerts::silenceCluster(const std::string& clusterDefId, int64_t now, int64_t until,
                                 const std::string& reason) {
    ClusterAlertState& state = stateFor(clusterDefId, now);
    std::erase_if(state.silences, isClusterWide);
    persistSilences(clusterDefId);
    addSilence(clusterDefId, now, {}, until, reason, {}, true);
}

void SwarmAlerts::resumeCluster(const std::string& clusterDefId, int64_t now) {
    ClusterAlertState& state = stateFor(clusterDefId, now);
    std::erase_if(state.silences, isClusterWide);
    persistSilences(clusterDefId);
}

// Removes whole silences, not just their effect on one instance: lifting web-1 drops a silence on
// web*, so web-2 is no longer covered either. The rule a silence names plays no part.
void SwarmAlerts::liftTargetSilence(const std::string& clusterDefId, const std::string& instanceKey, int64_t now) {
    ClusterAlertState& state = stateFor(clusterDefId, now);
    std::erase_if(state.silences, [&](const Silence& s) {
        return !s.targetGlob.empty() && globMatch(s.targetGlob, instanceKey);
    });
    persistSilences(clusterDefId);
}

// Counts only silences with a target glob, the kind liftTargetSilence can remove. A cluster-wide
// silence does not make a target silenced here.
bool SwarmAlerts::isTargetSilenced(const std::string& clusterDefId, const std::string& instanceKey,
                                   int64_t now) const {
    const ClusterAlertState* state = find(clusterDefId);
    if (state == nullptr) return false;
    return std::any_of(state->silences.begin(), state->silences.end(), [&](const Silence& s) {
        return s.until > now && !s.targetGlob.empty() && globMatch(s.targetGlob, instanceKey);
    });
}

// Also counts silences without a target glob, including those limited to one rule.
bool SwarmAlerts::silencedUntil(const std::string& clusterDefId, const std::string& instanceKey, int64_t now,
                                int64_t* until) const {
    const ClusterAlertState* state = find(clusterDefId);
    if (state == nullptr) return false;
    bool silenced = false;
    for (const Silence& s : state->silences) {
        if (s.until <= now || (!s.targetGlob.empty() && !globMatch(s.targetGlob, instanceKey))) continue;
        silenced = true;
        // The caller's value takes part in the maximum, so it should start at 0: ends of 500 and
        // 900 then give 900. It is left untouched when nothing matches.
        if (until != nullptr) *until = std::max(*until, s.until);
    }
    return silenced;
}

// The first match decides and overwrites the caller's value, with no maximum taken as in
// silencedUntil.
bool SwarmAlerts::clusterSilenceUntil(const std::string& clusterDefId, int64_t now, int64_t* until) const {
    const ClusterAlertState* state = find(clusterDefId);
    if (state == nullptr) return false;
    for (const Silence& s : state->silences) {
        if (s.until <= now || !s.suppressResolved || !isClusterWide(s)) continue;
        if (until != nullptr) *until = s.until;
        return true;
    }
    return false;
}

// Hands over the cluster's entire list, so removed silences need no separate deletion. Without a
// loaded state it does nothing, which keeps an empty list from replacing the stored one.
void SwarmAlerts::persistSilences(const std::string& clusterDefId) {
    const ClusterAlertState* state = find(clusterDefId);
    if (store_ == nullptr || state == nullptr) return;
    store_->replaceSilences(clusterDefId, state->silences);
}

void SwarmAlerts::recordHistory(const std::string& clusterDefId, const AlertInstance& instance,
                                const std::string& event, int64_t at) {
    if (store_ == nullptr) return;
    AlertHistoryEntry entry;
    entry.fingerprint = instance.fingerprint;
    entry.clusterDefId = clusterDefId;
    entry.ruleId = instance.ruleId;
    entry.instanceKey = instance.instanceKey;
    entry.severity = instance.severity;
    entry.event = event;
    // Callers pass ticks, but history is kept in milliseconds; pruneHistory converts its cutoff
    // the same way.
    entry.at = at / kTicksPerMs;
    entry.summary = instance.summary;
    store_->appendAlertHistory(entry);
}

void SwarmAlerts::saveAlertState(const std::string& clusterDefId, const ClusterAlertState& state) {
    if (store_ != nullptr) store_->replaceAlertState(clusterDefId, state.instances);
}

// Task endings are remembered as long as the longest rule window looks back, and at least an hour.
int64_t SwarmAlerts::observationKeepMs() const {
    int64_t longestSec = 3600;
    for (const AlertRule& rule : rules_) longestSec = std::max<int64_t>(longestSec, rule.windowSec);
    // Windows of 600 and 7200 seconds give 7,200,000 ms, while 600 alone leaves the minimum of
    // 3,600,000.
    return longestSec * 1000;
}

// Drops only the state in memory. The store is not touched, so the next stateFor for this cluster
// loads from it again.
void SwarmAlerts::forgetCluster(const std::string& clusterDefId) {
    clusters_.erase(clusterDefId);
}

void SwarmAlerts::setRules(std::vector<AlertRule>&& rules) {
    rules_ = std::move(rules);
    // A moved-from vector has unspecified contents; clearing it guarantees the caller an empty
    // one.
    rules.clear();
}

void SwarmAlerts::pruneHistory(int32_t retentionDays, int64_t now) {
    // A retention of zero or less means history is kept without limit.
    if (store_ == nullptr || retentionDays <= 0) return;
    // The cast comes first so that the product is computed in 64 bits: 30 days are already
    // 25,920,000,000,000 ticks.
    const int64_t retentionTicks = static_cast<int64_t>(retentionDays) * 86400 * kTicksPerSecond;
    store_->pruneAlertHistory((now - retentionTicks) / kTicksPerMs);
}

} // namespace ovrin::swarm
