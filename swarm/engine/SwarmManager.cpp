#include "swarm/engine/SwarmManager.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/platform/LogEscape.h"
#include "swarm/engine/MetricSamples.h"
#include "swarm/engine/SwarmManagerEntry.h"
#include "swarm/engine/SwarmSession.h"
#include "swarm/engine/SwarmStore.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <utility>

namespace ovrin::swarm {

namespace {

constexpr int32_t kFailoverThreshold = 3;

int64_t wallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const std::set<std::string>& emptyPins() {
    static const std::set<std::string> empty;
    return empty;
}

} // namespace

SwarmManager::SwarmManager(EventBus& bus, NotificationCenter& notifications, SwarmStore* store)
    : alerts(&notifications, store),
      bus_(bus),
      notifications_(notifications),
      deepMailbox_(std::make_shared<DeepMailbox>()),
      store_(store),
      sessionFactory_([](const Candidate& candidate, const std::string& displayName) {
          return openSwarmSession(candidate.hops, displayName);
      }) {}

SwarmManager::~SwarmManager() {
    // Stopping every session first makes every command still running on them fail at once, so the monitors, the
    // deep jobs (and control actions elsewhere) finish together and can be joined.
    for (auto& entry : entries_)
        if (entry->session) entry->session->stop();
    for (auto& entry : entries_) stopEntry(*entry);
    std::lock_guard lock(entriesMutex_);
    statuses_.clear();
    entries_.clear();
}

void SwarmManager::setSessionFactory(SessionFactory factory) {
    if (factory) sessionFactory_ = std::move(factory);
}

SwarmManager::Entry* SwarmManager::find(const std::string& clusterId) const {
    for (const auto& entry : entries_)
        if (entry->clusterId == clusterId) return entry.get();
    return nullptr;
}

int64_t SwarmManager::steadyNowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- Clusters ----

void SwarmManager::addCluster(std::string clusterId, std::string displayName, std::vector<Candidate> candidates,
                              CollectorConfig collectorConfig, MonitorTiming timing, bool hasOwnIntervals) {
    if (find(clusterId) != nullptr || candidates.empty()) return;
    auto entry = std::make_unique<Entry>();
    entry->clusterId = std::move(clusterId);
    entry->displayName = std::move(displayName);
    entry->collectorConfig = std::move(collectorConfig);
    entry->timing = timing;
    entry->hasOwnIntervals = hasOwnIntervals;
    entry->pendingIntents.setConvergeWatchSec(convergeWatchSec_);
    if (store_ != nullptr) entry->lastGoodProfile = store_->loadLastGoodProfile(entry->clusterId);
    entry->candidates = std::move(candidates);
    orderCandidates(entry->candidates, entry->currentIndex, entry->lastGoodProfile, {});
    ensurePinsLoaded(*entry);
    // What was live before a restart is back at once, and is not announced a second time.
    alerts.stateFor(entry->clusterId, SwarmAlerts::nowTicks());
    Entry& added = *entry;
    {
        std::lock_guard lock(entriesMutex_);
        entries_.push_back(std::move(entry));
    }
    switchToCandidate(added, 0, "initial");
}

void SwarmManager::addReplayCluster(std::string clusterId, std::string displayName, std::string directory) {
    if (find(clusterId) != nullptr) return;
    auto entry = std::make_unique<Entry>();
    entry->clusterId = std::move(clusterId);
    entry->displayName = std::move(displayName);
    entry->description = "replay: " + directory;
    entry->replayDir = std::move(directory);
    entry->pendingIntents.setConvergeWatchSec(convergeWatchSec_);
    entry->monitor = std::make_unique<ClusterMonitor>(
        [dir = entry->replayDir]() -> std::unique_ptr<ISwarmCollector> { return std::make_unique<ReplayCollector>(dir); },
        entry->timing);
    ensurePinsLoaded(*entry);
    alerts.stateFor(entry->clusterId, SwarmAlerts::nowTicks());
    try {
        entry->monitor->start();
    } catch (const std::exception& e) {
        spdlog::error("Swarm: could not start monitoring '{}' — {}", escapeForLog(entry->displayName),
                      escapeForLog(e.what()));
    }
    spdlog::info("Swarm: monitoring '{}' from {}", escapeForLog(entry->displayName), escapeForLog(entry->description));
    std::lock_guard lock(entriesMutex_);
    entries_.push_back(std::move(entry));
}

// The session goes first: stopping it fails the command a poll (or a deep job) is waiting on, so the joins that
// follow return at once instead of waiting out a manager that stopped answering.
void SwarmManager::stopEntry(Entry& entry) {
    if (entry.session) entry.session->stop();
    if (entry.monitor) entry.monitor->stop();
    reapDeepJobs(entry, true);
}

void SwarmManager::removeCluster(const std::string& clusterId) {
    Entry* entry = find(clusterId);
    if (entry == nullptr) return;
    stopEntry(*entry);
    alerts.forgetCluster(clusterId);
    {
        std::lock_guard lock(entriesMutex_);
        std::erase_if(entries_, [&](const std::unique_ptr<Entry>& e) { return e->clusterId == clusterId; });
    }
    std::erase_if(statuses_, [&](const ClusterStatus& s) { return s.clusterId == clusterId; });
}

void SwarmManager::switchToCandidate(Entry& entry, std::size_t index, const std::string& reason) {
    if (entry.candidates.empty()) return;
    // As in stopEntry: the old session fails what the old monitor waits on, then the monitor is joined.
    if (entry.session) entry.session->stop();
    if (entry.monitor) entry.monitor->stop();
    index %= entry.candidates.size();
    entry.currentIndex = static_cast<int64_t>(index);
    entry.failures = 0;
    const Candidate& candidate = entry.candidates[index];
    entry.description = candidate.hops.empty() ? std::string("unresolved") : candidate.hops.back().host;

    std::shared_ptr<ManagedSession> session = sessionFactory_(candidate, entry.displayName);
    auto monitor = std::make_unique<ClusterMonitor>(
        [session, config = entry.collectorConfig]() -> std::unique_ptr<ISwarmCollector> {
            return session ? session->collector(config) : nullptr;
        },
        entry.timing);
    if (eventsStreamEnabled) {
        // The same docker command the scripts run: an empty one means "docker" here too.
        CollectorConfig eventsConfig = entry.collectorConfig;
        eventsConfig.dockerCommand = dockerCommandOf(entry.collectorConfig);
        monitor->setEventsStreamFactory([session, command = eventsCommand(eventsConfig)]() {
            return session ? session->openStream(command) : nullptr;
        });
    }
    {
        std::lock_guard lock(entriesMutex_);
        // The old monitor goes before the old session: its thread is joined already, and nothing else polls.
        entry.monitor = std::move(monitor);
        entry.session = std::move(session);
    }
    // The new monitor numbers its snapshots from 1 again.
    entry.lastSeq = 0;
    ++entry.switches;
    try {
        entry.monitor->start();
    } catch (const std::exception& e) {
        spdlog::error("Swarm: could not start monitoring '{}' — {}", escapeForLog(entry.displayName),
                      escapeForLog(e.what()));
    }
    spdlog::info("Swarm: '{}' monitoring via {} ({}, candidate {}/{})", escapeForLog(entry.displayName),
                 escapeForLog(entry.description), reason, index + 1, entry.candidates.size());
}

void SwarmManager::ensurePinsLoaded(Entry& entry) {
    if (entry.pinnedLoaded || store_ == nullptr) return;
    for (auto& key : store_->loadPinnedServices(entry.clusterId)) entry.pinned.insert(std::move(key));
    entry.pinnedLoaded = true;
}

// ---- The tick ----

bool SwarmManager::tick() {
    drainPendingIntents();
    bool changed = drainDeepResults();
    if (entries_.empty()) return changed;
    for (auto& entry : entries_) reapDeepJobs(*entry, false);
    if (statuses_.size() != entries_.size()) {
        statuses_.clear();
        for (const auto& entry : entries_) {
            ClusterStatus status;
            status.clusterId = entry->clusterId;
            status.displayName = entry->displayName;
            status.description = entry->description;
            statuses_.push_back(std::move(status));
        }
    }
    for (std::size_t i = 0; i < entries_.size() && i < statuses_.size(); ++i)
        changed = tickEntry(*entries_[i], statuses_[i]) || changed;
    publishQueued();
    return changed;
}

bool SwarmManager::tickEntry(Entry& entry, ClusterStatus& status) {
    if (!entry.monitor) return false;
    ClusterMonitor& monitor = *entry.monitor;
    const int64_t seq = monitor.publishedSeq();
    const bool unreachable = monitor.unreachable();
    const int32_t failures = monitor.publishedFailures();
    const bool pending = monitor.hasPending();
    if (!pending && seq == entry.lastSeq && unreachable == status.unreachable && failures == status.failures)
        return false;
    status.unreachable = unreachable;
    status.failures = failures;
    // Taken before the outcomes: a failover among them replaces the monitor, and this snapshot must not be lost.
    std::shared_ptr<const SwarmSnapshot> latest = seq != entry.lastSeq ? monitor.latest() : nullptr;
    const int64_t lastSuccessAtMs = latest ? monitor.lastSuccessAtMs() : 0;

    // The snapshot comes from the newest successful poll: the rules see it in its place among the outcomes, so a
    // failure after it is measured over it, and it cannot land after that failure and read as the cluster being
    // back.
    const auto applyLatest = [&] {
        if (!latest) return;
        if (status.latest) entry.events.appendChanges(*status.latest, *latest);
        storeMetricSamples(entry, *latest);
        alerts.applyTransitions(entry.clusterId, entry.displayName, *latest, status.latest.get(),
                                SwarmAlerts::nowTicks());
        entry.lastSeq = latest->sequence;
        status.lastPollAtMs = lastSuccessAtMs;
        status.latest = latest;
        queued_.push_back(Events::SwarmSnapshotUpdated{entry.clusterId, entry.lastSeq});
        latest = nullptr;
    };

    const int64_t switchesBefore = entry.switches;
    if (pending) {
        const std::vector<PollOutcome> outcomes = monitor.takePending();
        std::size_t lastSuccess = outcomes.size();
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            if (outcomes[i].kind == 0) lastSuccess = i;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const PollOutcome& outcome = outcomes[i];
            // A failover replaced the monitor: what is left came from the candidate just abandoned and must not
            // count against the next one.
            if (entry.switches != switchesBefore) break;
            switch (outcome.kind) {
            case 0:
                status.lastError.clear();
                afterSuccessfulPoll(entry);
                if (i == lastSuccess) applyLatest();
                break;
            case 1:
                // Without a connection the monitor only knows it had no collector; the session knows why (and
                // knows nothing yet while its first attempt is still under way).
                if (outcome.message == kNoCollector)
                    status.lastError = entry.session ? entry.session->lastError() : std::string();
                else
                    status.lastError = outcome.message;
                spdlog::debug("Swarm '{}': poll failed — {}", escapeForLog(entry.displayName),
                              escapeForLog(outcome.message));
                afterFailedPoll(entry, outcome.message);
                evaluateFailedPoll(entry, status, outcome.message);
                break;
            case 2:
                spdlog::warn("Swarm '{}': unreachable — {}", escapeForLog(entry.displayName),
                             escapeForLog(outcome.message));
                recordReachability(entry, true, outcome.message, outcome.atMs);
                break;
            case 3:
                spdlog::info("Swarm '{}': reachable again", escapeForLog(entry.displayName));
                recordReachability(entry, false, {}, outcome.atMs);
                break;
            default:
                break;
            }
        }
    }
    applyLatest();
    return true;
}

void SwarmManager::recordReachability(Entry& entry, bool lost, const std::string& message, int64_t atMs) {
    ChangeEvent event;
    event.kind = static_cast<int32_t>(ChangeEventKind::ClusterReachabilityChanged);
    event.severity = lost ? 2 : 0;
    event.subject = entry.displayName;
    if (lost)
        event.text = message.empty() ? "lost contact with the cluster" : "lost contact with the cluster — " + message;
    else
        event.text = "reachable again";
    event.atMs = atMs;
    event.count = 1;
    entry.events.append(std::move(event));
    queued_.push_back(Events::SwarmReachabilityChanged{entry.clusterId, lost, lost ? message : std::string()});
}

void SwarmManager::publishQueued() {
    // Published after every entry was handled, so a handler that adds or removes clusters cannot pull an entry
    // from under the loop.
    std::vector<QueuedEvent> events = std::move(queued_);
    queued_.clear();
    for (const auto& event : events) std::visit([this](const auto& e) { bus_.publish(e); }, event);
}

void SwarmManager::afterSuccessfulPoll(Entry& entry) {
    entry.failures = 0;
    if (entry.candidates.empty()) return;
    if (entry.currentIndex >= 0 && entry.currentIndex < static_cast<int64_t>(entry.candidates.size())) {
        const std::string& profileId = entry.candidates[static_cast<std::size_t>(entry.currentIndex)].profileId;
        if (!profileId.empty() && profileId != entry.lastGoodProfile) {
            entry.lastGoodProfile = profileId;
            if (store_ != nullptr) store_->saveLastGoodProfile(entry.clusterId, profileId);
        }
    }
    std::shared_ptr<const SwarmSnapshot> latest = entry.monitor ? entry.monitor->latest() : nullptr;
    if (!latest) return;
    orderCandidates(entry.candidates, entry.currentIndex, entry.lastGoodProfile, healthyManagerHosts(*latest));
    entry.unlistedManagers = unlistedManagerHosts(*latest, entry.candidates);
    checkConvergence(entry, *latest);
}

void SwarmManager::afterFailedPoll(Entry& entry, const std::string& message) {
    if (entry.candidates.empty() || !entry.session) return;
    const auto state = static_cast<SessionState>(entry.session->state());
    if (state == SessionState::Idle || state == SessionState::Connecting) return;
    const PollFailureKind kind = classifyPollFailure(message);
    const FailoverStep step = failoverStep(kind, entry.candidates.size(), entry.failures);
    ++entry.failures;
    if (step == FailoverStep::Switch) {
        const std::size_t next = (static_cast<std::size_t>(entry.currentIndex) + 1) % entry.candidates.size();
        switchToCandidate(entry, next, pollFailureReason(kind));
    } else if (kind == PollFailureKind::DockerMissing || kind == PollFailureKind::QuorumLost) {
        spdlog::debug("Swarm: '{}' staying on {} — {}", escapeForLog(entry.displayName),
                      escapeForLog(entry.description), pollFailureReason(kind));
    }
}

// A cluster that stops answering is measured too: its cluster rules run over the last snapshot, marked failed with
// the poll's message, so that "not answering" can fire while no new snapshot arrives.
void SwarmManager::evaluateFailedPoll(const Entry& entry, const ClusterStatus& status, const std::string& message) {
    SwarmSnapshot failed = status.latest ? *status.latest : SwarmSnapshot{};
    failed.status = SnapshotStatus::Failed;
    failed.error = message;
    failed.consecutiveFailures = std::max(status.failures, 1);
    alerts.applyTransitions(entry.clusterId, entry.displayName, failed, status.latest.get(), SwarmAlerts::nowTicks(),
                            EvaluationScope::ClusterRulesOnly);
}

void SwarmManager::storeMetricSamples(Entry& entry, const SwarmSnapshot& snapshot) {
    if (!metricsEnabled_ || store_ == nullptr) return;
    ensurePinsLoaded(entry);
    const int alertsFiring = alerts.firingCount(entry.clusterId);
    std::vector<MetricPoint> points;
    for (const MetricSample& sample : metricSamples(snapshot, alertsFiring, entry.pinned)) {
        MetricPoint point;
        point.series = sample.series;
        point.instanceKey = sample.instanceKey;
        point.value = sample.value;
        point.ts = 0;
        points.push_back(std::move(point));
    }
    store_->recordMetrics(entry.clusterId, points, snapshot.polledAtMs);
}

// ---- Operations ----

CollectorExecResult SwarmManager::exec(const std::string& clusterId, const std::string& command, int timeoutMs) {
    CollectorExecResult result;
    std::shared_ptr<ManagedSession> session;
    {
        std::lock_guard lock(entriesMutex_);
        const Entry* entry = find(clusterId);
        if (entry == nullptr) {
            result.stderrText = "No such cluster.";
            return result;
        }
        session = entry->session;
    }
    if (!session) {
        result.stderrText = "This is a replay of captured frames, not a live cluster.";
        return result;
    }
    // The shared session stays alive for this call even when the cluster switches candidates or is removed.
    return session->runExec(command, timeoutMs);
}

void SwarmManager::pollNow(const std::string& clusterId) {
    Entry* entry = find(clusterId);
    if (entry != nullptr && entry->monitor) entry->monitor->pollNow();
}

void SwarmManager::setPaused(const std::string& clusterId, bool paused) {
    Entry* entry = find(clusterId);
    if (entry != nullptr && entry->monitor) entry->monitor->setPaused(paused);
}

bool SwarmManager::isPaused(const std::string& clusterId) const {
    const Entry* entry = find(clusterId);
    return entry != nullptr && entry->monitor && entry->monitor->paused();
}

void SwarmManager::setPollIntervals(int pollSec, int taskPollSec) {
    for (auto& entry : entries_) {
        if (entry->hasOwnIntervals) continue;
        entry->timing.pollIntervalMs = static_cast<int64_t>(pollSec) * 1000;
        entry->timing.taskPollIntervalMs = static_cast<int64_t>(taskPollSec) * 1000;
        if (entry->monitor) entry->monitor->setIntervals(entry->timing.pollIntervalMs, entry->timing.taskPollIntervalMs);
    }
}

void SwarmManager::setConvergeWatchSec(int sec) {
    convergeWatchSec_ = sec;
    for (auto& entry : entries_) {
        entry->pendingIntents.setConvergeWatchSec(sec);
        // Kept in the timing too, so the monitor of the next candidate starts with it.
        entry->timing.convergeWatchMs = static_cast<int64_t>(sec) * 1000;
        if (entry->monitor) entry->monitor->setConvergeWatchMs(entry->timing.convergeWatchMs);
    }
}

void SwarmManager::setMetricsRetention(bool enabled, int hours) {
    metricsEnabled_ = enabled;
    if (store_ != nullptr && enabled && hours > 0)
        store_->pruneMetrics(wallNowMs() - static_cast<int64_t>(hours) * 3600000);
}

const SwarmManager::ClusterStatus* SwarmManager::clusterStatus(const std::string& clusterId) const {
    for (const auto& status : statuses_)
        if (status.clusterId == clusterId) return &status;
    return nullptr;
}

const EventLog* SwarmManager::eventLog(const std::string& clusterId) const {
    const Entry* entry = find(clusterId);
    return entry != nullptr ? &entry->events : nullptr;
}

const PendingIntent* SwarmManager::pendingIntentFor(const std::string& clusterId, const std::string& key) const {
    const Entry* entry = find(clusterId);
    return entry != nullptr ? entry->pendingIntents.find(key) : nullptr;
}

const std::set<std::string>& SwarmManager::pinnedServices(const std::string& clusterId) const {
    const Entry* entry = find(clusterId);
    return entry != nullptr ? entry->pinned : emptyPins();
}

void SwarmManager::togglePinnedService(const std::string& clusterId, const std::string& serviceKey) {
    Entry* entry = find(clusterId);
    if (entry == nullptr || serviceKey.empty()) return;
    // The stored set must be in memory before it is written back whole, or a toggle would drop the other pins.
    ensurePinsLoaded(*entry);
    if (entry->pinned.erase(serviceKey) == 0) entry->pinned.insert(serviceKey);
    if (store_ != nullptr)
        store_->replacePinnedServices(entry->clusterId, std::vector<std::string>(entry->pinned.begin(), entry->pinned.end()));
}

std::vector<std::string> SwarmManager::unlistedManagers(const std::string& clusterId) const {
    const Entry* entry = find(clusterId);
    return entry != nullptr ? entry->unlistedManagers : std::vector<std::string>{};
}

std::string SwarmManager::viaNode(const std::string& clusterId) const {
    const Entry* entry = find(clusterId);
    if (entry == nullptr || entry->currentIndex < 0 ||
        entry->currentIndex >= static_cast<int64_t>(entry->candidates.size()))
        return {};
    return entry->candidates[static_cast<std::size_t>(entry->currentIndex)].host;
}

int SwarmManager::currentProfileId(const std::string& clusterId) const {
    const Entry* entry = find(clusterId);
    if (entry == nullptr || entry->currentIndex < 0 ||
        entry->currentIndex >= static_cast<int64_t>(entry->candidates.size()))
        return 0;
    const std::string& text = entry->candidates[static_cast<std::size_t>(entry->currentIndex)].profileId;
    if (text.empty()) return 0;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(value);
}

std::string SwarmManager::dockerCommand(const std::string& clusterId) const {
    const Entry* entry = find(clusterId);
    if (entry == nullptr || entry->collectorConfig.dockerCommand.empty()) return "docker";
    return entry->collectorConfig.dockerCommand;
}

// ---- Candidates and failover ----

SwarmManager::FailoverStep SwarmManager::failoverStep(PollFailureKind kind, std::size_t candidateCount,
                                                      int32_t failures) {
    if (candidateCount < 2) return FailoverStep::Stay;
    switch (kind) {
    case PollFailureKind::NotAManager:
        return FailoverStep::Switch;
    case PollFailureKind::DockerMissing:
    case PollFailureKind::QuorumLost:
        return FailoverStep::Stay;
    case PollFailureKind::TransportDead:
    case PollFailureKind::NotInASwarm:
        return failures + 1 >= kFailoverThreshold ? FailoverStep::Switch : FailoverStep::Stay;
    }
    return FailoverStep::Stay;
}

std::set<std::string> SwarmManager::healthyManagerHosts(const SwarmSnapshot& snapshot) {
    std::set<std::string> hosts;
    for (const SwarmNode& node : snapshot.nodes) {
        if (!node.isManager || node.id.empty()) continue;
        if (node.reachability == NodeReachability::Unreachable) continue;
        if (node.state == NodeState::Down || node.state == NodeState::Disconnected) continue;
        hosts.insert(toLowerCopy(node.hostname));
    }
    return hosts;
}

void SwarmManager::orderCandidates(std::vector<Candidate>& candidates, int64_t& currentIndex,
                                   const std::string& lastGoodProfile, const std::set<std::string>& healthyHosts) {
    if (candidates.size() < 2) return;
    const bool indexValid = currentIndex >= 0 && currentIndex < static_cast<int64_t>(candidates.size());
    const std::string currentProfile = indexValid ? candidates[static_cast<std::size_t>(currentIndex)].profileId : "";
    auto rank = [&](const Candidate& c) {
        if (!lastGoodProfile.empty() && c.profileId == lastGoodProfile) return 0;
        const std::string host = toLowerCopy(c.host);
        if (!host.empty() && healthyHosts.count(host) != 0) return 1;
        const std::string name = toLowerCopy(c.name);
        if (!name.empty() && healthyHosts.count(name) != 0) return 1;
        return 2;
    };
    std::vector<std::pair<int, Candidate>> ranked;
    ranked.reserve(candidates.size());
    for (auto& c : candidates) ranked.emplace_back(rank(c), std::move(c));
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < ranked.size(); ++i) candidates[i] = std::move(ranked[i].second);
    if (!indexValid) return;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].profileId == currentProfile) {
            currentIndex = static_cast<int64_t>(i);
            return;
        }
    }
}

std::vector<std::string> SwarmManager::unlistedManagerHosts(const SwarmSnapshot& snapshot,
                                                            const std::vector<Candidate>& candidates) {
    std::set<std::string> covered;
    for (const Candidate& c : candidates) {
        if (!c.host.empty()) covered.insert(toLowerCopy(c.host));
        if (!c.name.empty()) covered.insert(toLowerCopy(c.name));
    }
    std::vector<std::string> unlisted;
    for (const SwarmNode& node : snapshot.nodes) {
        if (!node.isManager || node.hostname.empty()) continue;
        if (covered.count(toLowerCopy(node.hostname)) == 0) unlisted.push_back(node.hostname);
    }
    return unlisted;
}

} // namespace ovrin::swarm
