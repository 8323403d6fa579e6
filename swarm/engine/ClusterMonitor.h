#pragma once

#include "app/platform/RetryBackoff.h"
#include "swarm/engine/SwarmCollector.h"
#include "swarm/engine/SwarmSnapshot.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
class StreamHandle;
}

// One thread per monitored cluster: polls the cluster through a collector on a schedule (plain polls, task polls, a
// fast window after control actions, back-off after failures), optionally keeps a `docker events` stream open to
// poll early when the swarm changes, and hands every result over under its state mutex.

namespace ovrin::swarm {

// The failure a poll records when the session gave it no collector (not connected).
inline constexpr const char* kNoCollector = "no collector";

struct MonitorTiming {
    int64_t pollIntervalMs = 10000;
    int64_t taskPollIntervalMs = 30000;
    int64_t fastIntervalMs = 2000;
    int64_t convergeWatchMs = 120000;
    int64_t unreachableAfterMs = 45000;
    BackoffPolicy backoff{2000, 300000, 2.0, 0.25};
};

enum class PollOutcomeKind : int32_t {
    PollSucceeded = 0,
    PollFailed = 1,
    ContactLost = 2,
    ContactRegained = 3,
};

struct PollOutcome {
    int32_t kind = 0;     // PollOutcomeKind
    std::string message;  // the failure text for failed polls and contact lost, else empty
    int64_t atMs = 0;     // wall-clock milliseconds since 1970
};

// Collapses a burst of docker events into one early poll `debounceMs` after its first event.
struct EventsDebounce {
    int64_t debounceMs = 500;
    bool armed = false;
    int64_t dueAt = 0;  // monotonic nanoseconds

    void arm(int64_t nowNs);
    // True once per burst, when its due time has come; disarms then.
    bool takeDue(int64_t nowNs);
};

// One line of `docker events --format '{{json .}}'`.
struct DockerEvent {
    std::string type;
    std::string action;
    std::string actorId;
    std::string name;
};

// Nothing for an empty line, text that is not a JSON object, or an object with neither a type nor an action.
std::optional<DockerEvent> parseDockerEventLine(const std::string& line);
// Services, nodes, secrets and configs change what a snapshot shows; containers, networks and images do not.
bool isRelevantDockerEvent(const DockerEvent& event);
// The docker command exactly as configured, then the events arguments.
std::string eventsCommand(const CollectorConfig& config);

// The monitor's two time bases; tests replace them to drive the schedule by hand (a wake makes the thread read
// the clock again).
struct MonitorClock {
    std::function<int64_t()> monotonicNs;
    std::function<int64_t()> wallMs;
};
MonitorClock realMonitorClock();

class ClusterMonitor final {
public:
    using CollectorFactory = std::function<std::unique_ptr<ISwarmCollector>()>;
    using EventsStreamFactory = std::function<std::shared_ptr<StreamHandle>()>;

    ClusterMonitor(CollectorFactory collectorFactory, MonitorTiming timing, MonitorClock clock = realMonitorClock());
    ~ClusterMonitor();
    ClusterMonitor(const ClusterMonitor&) = delete;
    ClusterMonitor& operator=(const ClusterMonitor&) = delete;

    // Throws std::system_error when the thread cannot be created.
    void start();
    // Wakes the thread and joins it; a poll in progress runs to its end (bounded by the collector's time-outs).
    void stop();
    void wake();
    // An immediate poll, tasks included, whatever the schedule or a back-off (the dashboard's Refresh). Skipped
    // while polling is paused.
    void pollNow();
    void setPaused(bool paused);
    void setIntervals(int64_t pollIntervalMs, int64_t taskPollIntervalMs);
    void setConvergeWatchMs(int64_t ms);
    void armFastWindow();
    // Before start(); an empty function keeps the events stream off.
    void setEventsStreamFactory(EventsStreamFactory factory);

    std::shared_ptr<const SwarmSnapshot> latest() const;
    int64_t lastSuccessAtMs() const;
    std::vector<PollOutcome> takePending();
    MonitorTiming timing() const;

    // Read by the tick every frame without a lock.
    int64_t publishedSeq() const { return publishedSeq_.load(std::memory_order_acquire); }
    bool unreachable() const { return unreachable_.load(std::memory_order_acquire); }
    int32_t publishedFailures() const { return publishedFailures_.load(std::memory_order_acquire); }
    bool hasPending() const { return hasPending_.load(std::memory_order_acquire); }
    bool paused() const { return paused_.load(std::memory_order_acquire); }
    bool running() const { return running_.load(std::memory_order_acquire); }

private:
    struct Schedule {
        int64_t lastPollAt = 0;
        int64_t lastTaskPollAt = 0;
        int64_t backoffUntil = 0;
        int64_t fastUntil = 0;
        int32_t failures = 0;
        bool hasPolled = false;
    };
    struct Decision {
        bool poll = false;
        bool withTasks = false;
        bool backingOff = false;
        int64_t deadline = 0;
    };

    void monitorLoop();
    Decision decide(int64_t nowNs) const;
    void pollAndPublish();
    void recordFailure(const std::string& message, bool mayDeclareLost);
    void publishPollResult(SwarmSnapshot&& snapshot, bool tasksPolled);
    bool serviceEventsStream(int64_t nowNs);
    int64_t nextStreamDeadline(int64_t deadline) const;
    void closeEventsStream();
    void waitUntil(int64_t deadlineNs);

    CollectorFactory collectorFactory_;
    MonitorClock clock_;
    std::atomic<bool> running_{false};
    std::atomic<bool> unreachable_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> pollRequested_{false};
    // Monitor thread only: the poll under way was asked for, so its tasks are read too.
    bool forcedPoll_ = false;
    std::atomic<int64_t> publishedSeq_{0};
    std::atomic<int32_t> publishedFailures_{0};
    std::atomic<bool> hasPending_{false};

    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool wakeRequested_ = false;

    mutable std::mutex stateMutex_;
    MonitorTiming timing_;
    std::shared_ptr<const SwarmSnapshot> latest_;
    int64_t publishCount_ = 0;
    int64_t lastSuccessAtMs_ = 0;
    Schedule schedule_;
    std::vector<PollOutcome> outcomes_;

    // Monitor thread only once it runs.
    std::unique_ptr<ISwarmCollector> collector_;
    EventsStreamFactory eventsFactory_;
    std::shared_ptr<StreamHandle> eventsStream_;
    EventsDebounce debounce_;
    int32_t streamFailures_ = 0;
    int64_t reopenAt_ = 0;

    std::thread thread_;  // last: started after everything above exists
};

} // namespace ovrin::swarm
