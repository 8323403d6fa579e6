/*
 * Polls a Docker Swarm cluster from one background thread and publishes each result for other
 * threads to pick up. monitorLoop asks decide whether a poll is due, reads the docker events
 * stream for reasons to poll early, lets pollAndPublish collect, and sleeps in waitUntil. Results
 * go out under stateMutex_ as the latest snapshot and a queue of outcomes, after which the main
 * loop is woken. Calls such as pollNow and setIntervals change shared state and then ring wake().
 * The collector, the stream and the debounce belong to the monitor thread and have no lock, so
 * setEventsStreamFactory must be called before start().
 */
#include "swarm/engine/ClusterMonitor.h"

#include "app/MainLoopWake.h"
#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "ssh/SshSocket.h"
#include "ssh/StreamHandle.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace ovrin::swarm {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kHourNs = 3600LL * 1000 * kNsPerMs;
constexpr int64_t kPausedCheckNs = 500 * kNsPerMs;
constexpr int64_t kMaxWaitMs = 86'400'000;

std::string stringMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// The first event fixes the due time and later ones do not move it, so a burst becomes one poll
// and a steady flow cannot put it off. With debounceMs at 500, events at 0 and 400 ms give one
// poll due at 500 ms.
void EventsDebounce::arm(int64_t nowNs) {
    if (armed) return;
    armed = true;
    dueAt = nowNs + debounceMs * kNsPerMs;
}

bool EventsDebounce::takeDue(int64_t nowNs) {
    if (!armed || nowNs < dueAt) return false;
    armed = false;
    return true;
}

// Returns nullopt for anything that is not a JSON object, which includes error text that
// eventsCommand mixes in through 2>&1. Action and actor ID fall back to the top-level "status" and
// "id" members when their main places are empty.
std::optional<DockerEvent> parseDockerEventLine(const std::string& line) {
    if (line.empty()) return std::nullopt;
    nlohmann::json doc = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    DockerEvent event;
    event.type = stringMember(doc, "Type");
    event.action = stringMember(doc, "Action");
    if (event.action.empty()) event.action = stringMember(doc, "status");
    auto actor = doc.find("Actor");
    if (actor != doc.end() && actor->is_object()) {
        event.actorId = stringMember(*actor, "ID");
        auto attributes = actor->find("Attributes");
        if (attributes != actor->end() && attributes->is_object()) event.name = stringMember(*attributes, "name");
    }
    if (event.actorId.empty()) event.actorId = stringMember(doc, "id");
    if (event.type.empty() && event.action.empty()) return std::nullopt;
    return event;
}

bool isRelevantDockerEvent(const DockerEvent& event) {
    return event.type == "service" || event.type == "node" || event.type == "secret" || event.type == "config";
}

std::string eventsCommand(const CollectorConfig& config) {
    return config.dockerCommand + " events --format '{{json .}}' --filter scope=swarm 2>&1";
}

// Scheduling uses the steady clock, which a change of the system time cannot move; the wall clock
// supplies the timestamps and the unreachableAfterMs check in recordFailure.
MonitorClock realMonitorClock() {
    return MonitorClock{
        [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
        },
        [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
        }};
}

ClusterMonitor::ClusterMonitor(CollectorFactory collectorFactory, MonitorTiming timing, MonitorClock clock)
    : collectorFactory_(std::move(collectorFactory)), clock_(std::move(clock)), timing_(timing) {
    if (!clock_.monotonicNs || !clock_.wallMs) {
        const MonitorClock real = realMonitorClock();
        if (!clock_.monotonicNs) clock_.monotonicNs = real.monotonicNs;
        if (!clock_.wallMs) clock_.wallMs = real.wallMs;
    }
}

ClusterMonitor::~ClusterMonitor() {
    stop();
    closeEventsStream();
    eventsFactory_ = nullptr;
    collector_.reset();
}

void ClusterMonitor::start() {
    if (running_.exchange(true)) return;
    try {
        thread_ = startGuardedThread([this] { monitorLoop(); });
    } catch (...) {
        // If no thread could be started, the flag has to fall back, or a later start() would
        // return at once without one.
        running_ = false;
        throw;
    }
}

void ClusterMonitor::stop() {
    if (running_.exchange(false)) {
        {
            // Set under wakeMutex_ so the notify cannot fall between waitUntil's check of the flag
            // and its sleep, which would leave the join below waiting for the full deadline.
            std::lock_guard lock(wakeMutex_);
            wakeRequested_ = true;
        }
        wakeCv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void ClusterMonitor::wake() {
    {
        std::lock_guard lock(wakeMutex_);
        wakeRequested_ = true;
    }
    wakeCv_.notify_one();
}

// The request is stored before the wake so the woken thread finds it. It overrides the schedule
// and a running backoff, though not a pause, and makes the poll list tasks as well.
void ClusterMonitor::pollNow() {
    pollRequested_.store(true, std::memory_order_release);
    wake();
}

void ClusterMonitor::setPaused(bool paused) {
    paused_.store(paused, std::memory_order_release);
    wake();
}

void ClusterMonitor::setIntervals(int64_t pollIntervalMs, int64_t taskPollIntervalMs) {
    {
        std::lock_guard lock(stateMutex_);
        timing_.pollIntervalMs = pollIntervalMs;
        timing_.taskPollIntervalMs = taskPollIntervalMs;
    }
    wake();
}

void ClusterMonitor::setConvergeWatchMs(int64_t ms) {
    std::lock_guard lock(stateMutex_);
    timing_.convergeWatchMs = ms;
}

void ClusterMonitor::armFastWindow() {
    {
        std::lock_guard lock(stateMutex_);
        schedule_.fastUntil = clock_.monotonicNs() + timing_.convergeWatchMs * kNsPerMs;
    }
    wake();
}

void ClusterMonitor::setEventsStreamFactory(EventsStreamFactory factory) { eventsFactory_ = std::move(factory); }

std::shared_ptr<const SwarmSnapshot> ClusterMonitor::latest() const {
    std::lock_guard lock(stateMutex_);
    return latest_;
}

int64_t ClusterMonitor::lastSuccessAtMs() const {
    std::lock_guard lock(stateMutex_);
    return lastSuccessAtMs_;
}

std::vector<PollOutcome> ClusterMonitor::takePending() {
    std::lock_guard lock(stateMutex_);
    // Cleared under the same lock that recordFailure and publishPollResult hold while they queue
    // an outcome and set the flag, so one added at the same moment cannot lose it.
    hasPending_.store(false, std::memory_order_release);
    return std::exchange(outcomes_, {});
}

MonitorTiming ClusterMonitor::timing() const {
    std::lock_guard lock(stateMutex_);
    return timing_;
}

// Works on a copy of the schedule and changes nothing, so it can be asked again. A backoff wins
// over everything, then comes the first poll, then the due times. With intervals of 10 s for polls
// and 30 s for tasks, both last done at 100 s, it waits at 105 s, polls without tasks at 112 s and
// polls with them at 131 s.
ClusterMonitor::Decision ClusterMonitor::decide(int64_t now) const {
    Schedule s;
    MonitorTiming t;
    {
        std::lock_guard lock(stateMutex_);
        s = schedule_;
        t = timing_;
    }
    Decision d;
    if (s.failures > 0 && now < s.backoffUntil) {
        d.backingOff = true;
        d.deadline = s.backoffUntil;
        return d;
    }
    if (!s.hasPolled) {
        d.poll = true;
        d.withTasks = true;
        d.deadline = now;
        return d;
    }
    const bool fast = now < s.fastUntil;
    const int64_t pollDue = s.lastPollAt + (fast ? t.fastIntervalMs : t.pollIntervalMs) * kNsPerMs;
    // Until a task listing was taken once, every poll asks for one.
    const int64_t taskDue = s.lastTaskPollAt == 0
                                ? now
                                : s.lastTaskPollAt + (fast ? t.fastIntervalMs : t.taskPollIntervalMs) * kNsPerMs;
    if (now >= pollDue || now >= taskDue) {
        d.poll = true;
        d.withTasks = now >= taskDue;
        d.deadline = now;
        return d;
    }
    d.deadline = std::min({pollDue, taskDue, now + kHourNs});
    return d;
}

void ClusterMonitor::monitorLoop() {
    sshsock::nameThisThread("ovrin:swarm-mon");
    while (running_.load(std::memory_order_acquire)) {
        const int64_t now = clock_.monotonicNs();
        Decision d = decide(now);
        const bool early = serviceEventsStream(now);
        if (early && !d.backingOff && !d.poll) {
            d.poll = true;
            spdlog::debug("Swarm: reconciling early — docker events");
        }
        if (pollRequested_.exchange(false, std::memory_order_acq_rel)) {
            d.poll = true;
            forcedPoll_ = true;
        }
        int64_t deadline = d.deadline;
        if (paused_.load(std::memory_order_acquire)) {
            deadline = now + kPausedCheckNs;
        } else if (d.poll) {
            pollAndPublish();
            // Makes the wait return at once, so that the next round computes its deadline from the
            // schedule this poll has just updated.
            deadline = now;
        }
        // An open stream wakes the thread itself when lines arrive or it ends; only a pending early poll or a
        // reopen needs a time of its own.
        deadline = nextStreamDeadline(deadline);
        waitUntil(deadline);
    }
    closeEventsStream();
    collector_.reset();
}

void ClusterMonitor::waitUntil(int64_t deadlineNs) {
    std::unique_lock lock(wakeMutex_);
    while (!wakeRequested_ && running_.load(std::memory_order_acquire)) {
        const int64_t remainingNs = deadlineNs - clock_.monotonicNs();
        if (remainingNs <= 0) break;
        // Rounded up, since rounding down would turn the last part of a millisecond into
        // zero-length waits that spin: 1500000 ns left gives 2 ms. The loop checks the clock again
        // after each wait, so the cap of one day only splits a longer sleep.
        const int64_t ms = std::min((remainingNs + kNsPerMs - 1) / kNsPerMs, kMaxWaitMs);
        wakeCv_.wait_for(lock, std::chrono::milliseconds(ms));
    }
    wakeRequested_ = false;
}

void ClusterMonitor::pollAndPublish() {
    if (!collector_ && collectorFactory_) collector_ = collectorFactory_();
    if (!collector_) {
        // Without a collector nothing was contacted, so this failure starts a backoff but does not
        // itself declare the cluster lost.
        recordFailure(kNoCollector, /*mayDeclareLost=*/false);
        return;
    }
    // Asked again because the loop may be here for a docker event or a forced poll, when tasks
    // need not be due. An event alone therefore keeps the old tasks unless a listing is due, while
    // a forced poll lists tasks even during a backoff.
    const Decision d = decide(clock_.monotonicNs());
    const bool tasksDue = forcedPoll_ || (!d.backingOff && d.withTasks);
    forcedPoll_ = false;
    SwarmSnapshot snapshot = collector_->collectSnapshot();
    bool tasksPolled = false;
    if (snapshot.status != SnapshotStatus::Failed && tasksDue) {
        // A listing the collector could not use marks the snapshot partial; a blank one (no task at all) does not.
        tasksPolled = collector_->pollTasks(snapshot) || !snapshot.partial;
    }
    if (snapshot.status == SnapshotStatus::Failed) {
        recordFailure(snapshot.error, /*mayDeclareLost=*/true);
        return;
    }
    if (!tasksPolled) {
        // Tasks not asked for, or a task listing that failed: the last whole listing stands (the snapshot says
        // why when it failed). Without one there is nothing to say what runs, and every service would read as
        // down: that poll failed.
        std::shared_ptr<const SwarmSnapshot> previous = latest();
        if (previous && !previous->tasks.empty()) {
            snapshot.tasks = previous->tasks;
            deriveSnapshotCounts(snapshot);
        } else if (tasksDue && !snapshot.services.empty()) {
            recordFailure(snapshot.error.empty() ? std::string("task poll failed") : snapshot.error,
                          /*mayDeclareLost=*/true);
            return;
        }
    } else {
        stampTaskStates(snapshot, clock_.wallMs());
    }
    publishPollResult(std::move(snapshot), tasksPolled);
}

// Sets the backoff from the number of failures in a row and queues the outcome. Contact is
// declared lost once per outage: when the last success is more than unreachableAfterMs ago or, if
// there never was one, from the third failure on. Later failures then queue only PollFailed until
// a poll succeeds.
void ClusterMonitor::recordFailure(const std::string& message, bool mayDeclareLost) {
    const int64_t now = clock_.monotonicNs();
    const int64_t wall = clock_.wallMs();
    {
        std::lock_guard lock(stateMutex_);
        Schedule& s = schedule_;
        s.hasPolled = true;
        s.lastPollAt = now;
        s.failures += 1;
        s.backoffUntil = now + computeRetryBackoff(s.failures, timing_.backoff) * kNsPerMs;
        outcomes_.push_back(PollOutcome{static_cast<int32_t>(PollOutcomeKind::PollFailed), message, wall});
        publishedFailures_.store(s.failures, std::memory_order_release);
        hasPending_.store(true, std::memory_order_release);
        const bool silentTooLong = lastSuccessAtMs_ != 0 && wall - lastSuccessAtMs_ > timing_.unreachableAfterMs;
        const bool neverAnswered = lastSuccessAtMs_ == 0 && s.failures >= 3;
        if (mayDeclareLost && !unreachable_.load() && (silentTooLong || neverAnswered)) {
            unreachable_.store(true, std::memory_order_release);
            outcomes_.push_back(PollOutcome{static_cast<int32_t>(PollOutcomeKind::ContactLost), message, wall});
        }
    }
    // The failure is shown as soon as it is known, as a snapshot is.
    MainLoopWake::request(MainLoopWake::Source::Swarm);
}

void ClusterMonitor::publishPollResult(SwarmSnapshot&& snapshot, bool tasksPolled) {
    const int64_t now = clock_.monotonicNs();
    {
        std::lock_guard lock(stateMutex_);
        publishCount_ += 1;
        snapshot.sequence = publishCount_;
        snapshot.polledAtMs = clock_.wallMs();
        snapshot.consecutiveFailures = 0;
        // Read before the failures are reset below. A single failed poll is enough, so
        // ContactRegained can follow without an earlier ContactLost.
        const bool wasDown = schedule_.failures > 0 || unreachable_.load();
        schedule_.hasPolled = true;
        schedule_.lastPollAt = now;
        // A listing that failed leaves the old time standing, so tasks that were due stay due and
        // the next poll asks again.
        if (tasksPolled) schedule_.lastTaskPollAt = now;
        schedule_.failures = 0;
        schedule_.backoffUntil = 0;
        lastSuccessAtMs_ = snapshot.polledAtMs;
        latest_ = std::make_shared<const SwarmSnapshot>(std::move(snapshot));
        outcomes_.push_back(PollOutcome{static_cast<int32_t>(PollOutcomeKind::PollSucceeded), {}, lastSuccessAtMs_});
        if (wasDown)
            outcomes_.push_back(
                PollOutcome{static_cast<int32_t>(PollOutcomeKind::ContactRegained), {}, lastSuccessAtMs_});
        publishedFailures_.store(0, std::memory_order_release);
        hasPending_.store(true, std::memory_order_release);
        publishedSeq_.store(publishCount_, std::memory_order_release);
    }
    unreachable_.store(false, std::memory_order_release);
    MainLoopWake::request(MainLoopWake::Source::Swarm);
}

// Opens the stream when it is time, lets relevant lines arm the debounce and returns true once
// that is due, which can be several rounds after the event. A stream that ended or would not open
// is tried again after a backoff; a successful open resets the failure count.
bool ClusterMonitor::serviceEventsStream(int64_t now) {
    if (!eventsFactory_) return false;
    if (eventsStream_ && eventsStream_->finished()) {
        // Lines that arrived before the end still count.
        for (const std::string& line : eventsStream_->takeLines()) {
            auto event = parseDockerEventLine(line);
            if (event && isRelevantDockerEvent(*event)) debounce_.arm(now);
        }
        spdlog::debug("Swarm: events stream closed ({})", escapeForLog(eventsStream_->errorText()));
        closeEventsStream();
        streamFailures_ += 1;
        reopenAt_ = now + computeRetryBackoff(streamFailures_, timing().backoff) * kNsPerMs;
    }
    if (!eventsStream_ && now >= reopenAt_) {
        eventsStream_ = eventsFactory_();
        if (eventsStream_) {
            streamFailures_ = 0;
            // The transport's network thread rings this when lines arrive or the stream ends, so the thread
            // sleeps until then instead of checking on a timer.
            eventsStream_->setListener([this] { wake(); });
            spdlog::info("Swarm: events stream open");
        } else {
            streamFailures_ += 1;
            reopenAt_ = now + computeRetryBackoff(streamFailures_, timing().backoff) * kNsPerMs;
        }
    }
    if (eventsStream_) {
        for (const std::string& line : eventsStream_->takeLines()) {
            auto event = parseDockerEventLine(line);
            if (event && isRelevantDockerEvent(*event)) debounce_.arm(now);
        }
    }
    return debounce_.takeDue(now);
}

// Only brings the deadline forward: to the debounce's due time while it is armed, and to reopenAt_
// while no stream is open.
int64_t ClusterMonitor::nextStreamDeadline(int64_t deadline) const {
    if (!eventsFactory_) return deadline;
    if (debounce_.armed) deadline = std::min(deadline, debounce_.dueAt);
    if (!eventsStream_) deadline = std::min(deadline, reopenAt_);
    return deadline;
}

void ClusterMonitor::closeEventsStream() {
    if (!eventsStream_) return;
    // The listener goes first so that the stream can no longer call wake() on this monitor while
    // it closes.
    eventsStream_->setListener(nullptr);
    eventsStream_->close();
    eventsStream_.reset();
}

} // namespace ovrin::swarm
