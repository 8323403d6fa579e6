/*
 * Drives a real ClusterMonitor thread with a fake clock and a fake collector, so schedules of
 * seconds or minutes are checked without waiting for them. A test moves the time, wakes the
 * monitor, waits until it has gone through a whole pass, and then looks at the recorded calls, the
 * published snapshot and the pending outcomes. Test and monitor run on different threads, so what
 * they share is atomic or behind a mutex. A second fixture adds an events stream that the test
 * feeds by hand, and the last tests check the event line parser and the command that produces
 * those lines.
 */
#include "swarm/engine/ClusterMonitor.h"

#include "ssh/StreamHandle.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace ovrin::swarm {
namespace {

// Nanoseconds in a millisecond: the fake clock counts in the former, while the tests think in the
// latter.
constexpr int64_t kMs = 1'000'000;

// Time only moves when the test moves it. The monitor reads it at the top of each pass and once more just before it
// sleeps, so counting reads tells the test when the monitor has looked at a new time and gone back to sleep.
struct FakeClock {
    // Time starts at 1000 ms, not at zero, and the helpers that work in "ms after the start" add
    // or subtract that 1000. The wall clock is wallBase plus the same count, so it reads
    // 1'700'000'001'000 at the start.
    std::atomic<int64_t> ns{1000 * kMs};
    std::atomic<int64_t> wallBase{1'700'000'000'000};
    std::atomic<int64_t> reads{0};

    // Only the monotonic reader adds to `reads`; a wall clock read must not, or the two reads per
    // pass that settle() counts on would no longer hold. Both lambdas keep a pointer to this
    // object, so it has to outlive the monitor.
    MonitorClock clock() {
        return MonitorClock{[this] {
                                reads.fetch_add(1);
                                return ns.load();
                            },
                            [this] { return wallBase.load() + ns.load() / kMs; }};
    }
    int64_t ms() const { return ns.load() / kMs; }
};

// One attempt to collect a snapshot, in fake monotonic ms. `tasks` turns true later, if the same
// poll goes on to list tasks.
struct Call {
    int64_t atMs = 0;
    bool tasks = false;
};

// Answers every poll with an Ok snapshot, or Failed while `failing` is set; records when it was asked.
class FakeCollector final : public ISwarmCollector {
public:
    // Lives apart from the collector because the monitor gets its collectors from a factory and
    // owns them, while the test still has to steer them and read what they recorded. The mutex
    // guards `calls`; the flags are atomic, so a test can flip them while the monitor runs.
    struct Shared {
        std::mutex mutex;
        std::vector<Call> calls;
        std::atomic<bool> failing{false};
        std::atomic<bool> tasksFailing{false};
        FakeClock* clock = nullptr;

        size_t count() {
            std::lock_guard lock(mutex);
            return calls.size();
        }
        // Returns a copy, since the monitor's thread may grow the vector as soon as the lock is
        // gone. An index past the end throws.
        Call at(size_t i) {
            std::lock_guard lock(mutex);
            return calls.at(i);
        }
    };
    explicit FakeCollector(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    SwarmSnapshot collectSnapshot() override {
        SwarmSnapshot s;
        if (shared_->failing.load()) {
            s.status = SnapshotStatus::Failed;
            s.error = "connection refused";
        } else {
            s.status = SnapshotStatus::Ok;
            SwarmService web;
            web.id = "s1";
            web.name = "web";
            s.services.push_back(web);
        }
        // Failed attempts are recorded too, so count() is the number of attempts, not of
        // successes.
        std::lock_guard lock(shared_->mutex);
        shared_->calls.push_back(Call{shared_->clock->ms(), false});
        return s;
    }
    // A task that has been failed for five seconds; or, while `tasksFailing`, a listing that did not work.
    bool pollTasks(SwarmSnapshot& snapshot) override {
        {
            // Marks the call that collectSnapshot() has just added, so it must have run first. The
            // block ends the lock early: count() below takes the same mutex, and holding it until
            // then would deadlock.
            std::lock_guard lock(shared_->mutex);
            shared_->calls.back().tasks = true;
        }
        if (shared_->tasksFailing.load()) {
            snapshot.tasks.clear();
            snapshot.status = SnapshotStatus::Partial;
            snapshot.partial = true;
            snapshot.error = "task poll failed";
            return false;
        }
        SwarmTask task;
        // The id carries the number of the poll that listed it, so a test can tell a carried task
        // ("t1" still there after poll 2) from a newly listed one.
        task.id = "t" + std::to_string(shared_->count());
        task.currentState = TaskState::Failed;
        task.stateAgeSec = 5;
        snapshot.tasks.push_back(task);
        return true;
    }
    bool inspectServiceTasks(const std::string&, std::vector<SwarmTask>&) override { return false; }
    std::string describe() override { return "fake"; }

private:
    std::shared_ptr<Shared> shared_;
};

class ClusterMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { shared->clock = &clock; }
    // The monitor's thread uses the clock, the collector state and the stream, so it is stopped
    // before the fixture's members go.
    void TearDown() override {
        if (monitor) monitor->stop();
    }

    void startMonitor(MonitorTiming timing = {}, bool collectorAvailable = true) {
        auto s = shared;
        // Shared with the factory lambda, so a test can make the collector available while the
        // monitor is already running.
        auto available = std::make_shared<std::atomic<bool>>(collectorAvailable);
        collectorAvailable_ = available;
        monitor = std::make_unique<ClusterMonitor>(
            [s, available]() -> std::unique_ptr<ISwarmCollector> {
                if (!available->load()) return nullptr;
                return std::make_unique<FakeCollector>(s);
            },
            timing, clock.clock());
        // Only a fixture that made a stream before this call gets one, and the factory is in place
        // before the thread starts.
        if (stream) monitor->setEventsStreamFactory([this] { return stream; });
        monitor->start();
    }

    // Moves time to `ms` after the start and waits until the monitor has looked at it and gone back to sleep.
    void advanceTo(int64_t ms) {
        // advanceTo(10000) sets the clock to 11000 ms, which since() reports as 10000 again.
        clock.ns = (1000 + ms) * kMs;
        settle();
    }
    // Two rounds: the first may be used up by the tail of a pass already under way, the second is a whole pass
    // (the read at the top and the read before sleeping) that began after the first round ended.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            const int64_t before = clock.reads.load();
            monitor->wake();
            ASSERT_TRUE(test::waitUntil([&] { return clock.reads.load() >= before + 2; }));
        }
    }
    // A call is recorded while the poll is still under way; the settle() after it lets the monitor
    // publish the result before the test looks.
    void waitForCalls(size_t n) {
        ASSERT_TRUE(test::waitUntil([&] { return shared->count() >= n; })) << "calls: " << shared->count();
        settle();
    }
    std::vector<PollOutcomeKind> kinds() {
        std::vector<PollOutcomeKind> out;
        for (const auto& o : taken) out.push_back(static_cast<PollOutcomeKind>(o.kind));
        return out;
    }
    // Adds to what was taken before, so a test that wants only the outcomes of a later phase
    // clears `taken` first.
    void take() {
        auto more = monitor->takePending();
        taken.insert(taken.end(), more.begin(), more.end());
    }
    int64_t since(size_t i) { return shared->at(i).atMs - 1000; }

    // Declared before the monitor and therefore destroyed after it.
    FakeClock clock;
    std::shared_ptr<FakeCollector::Shared> shared = std::make_shared<FakeCollector::Shared>();
    std::shared_ptr<std::atomic<bool>> collectorAvailable_;
    std::shared_ptr<StreamHandle> stream;
    std::unique_ptr<ClusterMonitor> monitor;
    std::vector<PollOutcome> taken;
};

TEST_F(ClusterMonitorTest, PollsAtOnceThenEveryIntervalWithTasksEveryThirdPollCarryingTheLastTasks) {
    startMonitor();
    waitForCalls(1);
    EXPECT_EQ(since(0), 0);
    EXPECT_TRUE(shared->at(0).tasks);

    // One millisecond short of the interval, to catch a poll that comes too early; the next step
    // lands exactly on it.
    advanceTo(9999);
    EXPECT_EQ(shared->count(), 1u) << "polled before the interval";
    advanceTo(10000);
    waitForCalls(2);
    EXPECT_FALSE(shared->at(1).tasks);
    ASSERT_TRUE(monitor->latest());
    ASSERT_EQ(monitor->latest()->tasks.size(), 1u) << "a plain poll carries the previous snapshot's tasks";
    EXPECT_EQ(monitor->latest()->tasks[0].id, "t1");
    EXPECT_EQ(monitor->latest()->sequence, 2);
    EXPECT_EQ(monitor->publishedSeq(), 2);

    advanceTo(20000);
    waitForCalls(3);
    advanceTo(30000);
    waitForCalls(4);
    EXPECT_TRUE(shared->at(3).tasks);
    EXPECT_EQ(since(3), 30000);
}

// A task listing that failed must not make every service read as down: the last whole listing stands, marked by
// the snapshot's error, and without one the poll failed. Listed tasks get the wall time their state began.
TEST_F(ClusterMonitorTest, AFailedTaskListingKeepsTheLastWholeOneOrFailsThePollWithoutOne) {
    shared->tasksFailing = true;
    startMonitor();
    waitForCalls(1);
    take();
    EXPECT_EQ(kinds(), std::vector{PollOutcomeKind::PollFailed});
    EXPECT_EQ(taken[0].message, "task poll failed");
    EXPECT_EQ(monitor->latest(), nullptr);

    shared->tasksFailing = false;
    // The first back-off is 2 s and a quarter at most, so at 10000 it no longer holds the
    // scheduled poll back.
    advanceTo(10000);
    waitForCalls(2);
    EXPECT_TRUE(shared->at(1).tasks) << "no listing was taken yet, so this poll asks for one";
    ASSERT_TRUE(monitor->latest());
    ASSERT_EQ(monitor->latest()->tasks.size(), 1u);
    const SwarmTask listed = monitor->latest()->tasks[0];
    // The clock stands at 1000 + 10000 = 11000 ms and the fake task is 5 s old, so its state began
    // 6000 ms after the wall base.
    EXPECT_EQ(listed.stateSinceMs, clock.wallBase.load() + 11000 - 5000);
    EXPECT_EQ(monitor->latest()->status, SnapshotStatus::Ok);

    shared->tasksFailing = true;
    // An asked poll always wants tasks, which makes the listing fail now without moving the clock.
    monitor->pollNow();
    waitForCalls(3);
    ASSERT_TRUE(monitor->latest());
    // This is the third poll, but the first one published nothing, so the number is 2.
    EXPECT_EQ(monitor->latest()->sequence, 2);
    EXPECT_EQ(monitor->latest()->status, SnapshotStatus::Partial);
    EXPECT_EQ(monitor->latest()->error, "task poll failed");
    ASSERT_EQ(monitor->latest()->tasks.size(), 1u);
    EXPECT_EQ(monitor->latest()->tasks[0].id, listed.id);
    EXPECT_EQ(monitor->latest()->tasks[0].stateSinceMs, listed.stateSinceMs) << "carried, not stamped again";
}

TEST_F(ClusterMonitorTest, FastWindowPollsWithTasksEveryTwoSecondsUntilItCloses) {
    MonitorTiming timing;
    timing.convergeWatchMs = 5000;
    startMonitor(timing);
    waitForCalls(1);
    advanceTo(1000);
    monitor->armFastWindow();  // open until 6000
    settle();
    // The clock jumps from 1000 to 3000, so the poll is recorded at 3000 and the next fast one is
    // due at 5000.
    advanceTo(3000);
    waitForCalls(2);
    EXPECT_TRUE(shared->at(1).tasks);
    advanceTo(5000);
    waitForCalls(3);
    EXPECT_TRUE(shared->at(2).tasks);
    // With the window still open a poll would be due at exactly 5000 + 2000 = 7000, so the
    // unchanged count shows that it has closed.
    advanceTo(7000);  // window closed: back to 10 s after the last poll
    EXPECT_EQ(shared->count(), 3u);
    advanceTo(15000);
    waitForCalls(4);
    // The listing from 5000 is only ten seconds old, so at the normal pace this poll goes without
    // one.
    EXPECT_FALSE(shared->at(3).tasks);
}

// The dashboard's Refresh: one poll at once, tasks included, however far off the next one is; the schedule then
// runs from it.
TEST_F(ClusterMonitorTest, PollNowPollsAtOnceWithTasksAndWakingAloneDoesNot) {
    startMonitor();
    waitForCalls(1);
    // advanceTo() wakes the monitor by itself, which is the bare wake this test is about.
    advanceTo(4000);
    EXPECT_EQ(shared->count(), 1u) << "a bare wake polled";
    monitor->pollNow();
    waitForCalls(2);
    EXPECT_EQ(since(1), 4000);
    EXPECT_TRUE(shared->at(1).tasks);
    // A schedule still counted from the poll at 0 would have polled at 10000, which this step
    // passes.
    advanceTo(13999);
    EXPECT_EQ(shared->count(), 2u) << "the next poll did not move to the interval after the asked one";
    advanceTo(14000);
    waitForCalls(3);
}

// With intervals shorter than the back-off, the back-off alone decides when the next attempt comes.
TEST_F(ClusterMonitorTest, FailuresBackOffTwoFourEightSecondsWithinAQuarter) {
    shared->failing = true;
    MonitorTiming timing;
    timing.pollIntervalMs = 100;
    timing.taskPollIntervalMs = 100;
    startMonitor(timing);
    waitForCalls(1);
    int64_t last = 0;
    // Each round checks both edges of the quarter. After the failure at 0 there is no retry at
    // 1499, and one at 2500. The clock jumps there, so the retry is recorded at 2500 and the next
    // round looks at 5499 and 7500, the last at 13499 and 17500.
    for (int64_t nominal : {2000, 4000, 8000}) {
        const size_t n = shared->count();
        advanceTo(last + nominal * 3 / 4 - 1);
        EXPECT_EQ(shared->count(), n) << "retried before " << nominal << " ms less a quarter";
        advanceTo(last + nominal * 5 / 4);
        waitForCalls(n + 1);
        last = since(n);
        EXPECT_EQ(monitor->publishedFailures(), static_cast<int32_t>(n + 1));
    }
}

TEST_F(ClusterMonitorTest, LostOnceAfterFortyFiveSilentSecondsThenRegainedOnce) {
    startMonitor();
    waitForCalls(1);
    shared->failing = true;
    int64_t t = 10000;
    advanceTo(t);
    waitForCalls(2);
    // Keep failing past 45 s since the success at 0, stepping over each back-off (at most 20 s by the fourth).
    while (t < 110000) {
        t += 25000;
        const size_t n = shared->count();
        advanceTo(t);
        waitForCalls(n + 1);
    }
    take();
    int lostCount = 0;
    for (const auto& o : taken) {
        if (o.kind != static_cast<int32_t>(PollOutcomeKind::ContactLost)) continue;
        ++lostCount;
        // Outcomes carry wall time; taking off the base and the starting 1000 ms leaves the time
        // since the success at 0.
        EXPECT_GT(o.atMs - clock.wallBase.load() - 1000, 45000);
        EXPECT_EQ(o.message, "connection refused");
    }
    EXPECT_EQ(lostCount, 1);
    EXPECT_TRUE(monitor->unreachable());

    shared->failing = false;
    taken.clear();
    const size_t n = shared->count();
    // Five failures in a row have brought the back-off to 32 s, 40 s with the quarter, and this
    // jump is well beyond it.
    advanceTo(t + 400000);
    waitForCalls(n + 1);
    take();
    EXPECT_EQ(kinds(), (std::vector{PollOutcomeKind::PollSucceeded, PollOutcomeKind::ContactRegained}));
    EXPECT_FALSE(monitor->unreachable());
    EXPECT_EQ(monitor->publishedFailures(), 0);
}

// Without a collector no snapshot was tried, so such failures are reported and counted but do not
// by themselves declare the contact lost.
TEST_F(ClusterMonitorTest, NeverAnsweredIsLostAtTheThirdFailedSnapshotButNeverForNoCollector) {
    startMonitor({}, /*collectorAvailable=*/false);
    int64_t t = 0;
    for (int i = 0; i < 4; ++i) {
        t += 400000;
        advanceTo(t);
    }
    take();
    ASSERT_GE(taken.size(), 4u);
    for (const auto& o : taken) {
        EXPECT_EQ(o.kind, static_cast<int32_t>(PollOutcomeKind::PollFailed));
        EXPECT_EQ(o.message, "no collector");
    }
    EXPECT_FALSE(monitor->unreachable());

    // Failed snapshots count on top of the "no collector" failures before them.
    shared->failing = true;
    *collectorAvailable_ = true;
    // At least four failures are on the count already, so the first snapshot that really fails is
    // past the third and brings the loss with it.
    taken.clear();
    t += 400000;
    advanceTo(t);
    // Polls without a collector never reached the fake one, so its first recorded call is this
    // one.
    waitForCalls(1);
    take();
    EXPECT_EQ(kinds(), (std::vector{PollOutcomeKind::PollFailed, PollOutcomeKind::ContactLost}));
}

TEST_F(ClusterMonitorTest, OneFailureThenSuccessGivesFailedSucceededRegained) {
    shared->failing = true;
    startMonitor();
    waitForCalls(1);
    shared->failing = false;
    advanceTo(10000);  // the back-off has passed; the next poll is the scheduled one
    waitForCalls(2);
    take();
    // ContactRegained comes after a single failure too, with no ContactLost before it.
    EXPECT_EQ(kinds(), (std::vector{PollOutcomeKind::PollFailed, PollOutcomeKind::PollSucceeded,
                                    PollOutcomeKind::ContactRegained}));
    EXPECT_FALSE(monitor->hasPending());
    EXPECT_EQ(taken[0].message, "connection refused");
    // The outcome, the monitor and the snapshot have to give the same time for one successful
    // poll.
    EXPECT_EQ(taken[1].atMs, monitor->lastSuccessAtMs());
    EXPECT_EQ(monitor->latest()->polledAtMs, monitor->lastSuccessAtMs());
}

TEST_F(ClusterMonitorTest, PausedMonitorDoesNotPollAndPollsAtOnceWhenResumedIfDue) {
    startMonitor();
    waitForCalls(1);
    monitor->setPaused(true);
    advanceTo(25000);
    // The polls of 10000 and 20000 fell due during the pause and were left out.
    EXPECT_EQ(shared->count(), 1u);
    monitor->setPaused(false);
    waitForCalls(2);
    // The clock has not moved since the pause, so the overdue poll came from resuming alone.
    EXPECT_EQ(since(1), 25000);
}

TEST_F(ClusterMonitorTest, StopJoinsAndANeverStartedMonitorStopsAtOnce) {
    // This one never has a thread, so stop() must return without anything to join, and a second
    // call must do no harm.
    ClusterMonitor idle([] { return nullptr; }, MonitorTiming{});
    idle.stop();
    idle.stop();
    EXPECT_FALSE(idle.running());

    startMonitor();
    waitForCalls(1);
    monitor->stop();
    EXPECT_FALSE(monitor->running());
    monitor->stop();
}

// The events stream through a stand-in context, fed as the transport's network thread would feed it.
class ClusterMonitorEventsTest : public ClusterMonitorTest {
protected:
    // The stream has to exist before startMonitor(), which installs the events factory only when
    // it finds one.
    void SetUp() override {
        ClusterMonitorTest::SetUp();
        context = std::make_shared<SshStreamContext>("events");
        stream = std::make_shared<StreamHandle>(context);
    }
    // Adds the lines and then calls the listener, all under the context's mutex, so a listener
    // that took this mutex again would block itself.
    void push(const std::vector<std::string>& lines) {
        std::lock_guard lock(context->mutex);
        for (const auto& l : lines) context->lines.push_back(l);
        if (context->listener) context->listener();
    }
    std::shared_ptr<SshStreamContext> context;
};

TEST_F(ClusterMonitorEventsTest, ABurstOfServiceEventsGivesOneEarlyPollHalfASecondAfterTheFirst) {
    startMonitor();
    waitForCalls(1);
    advanceTo(1000);
    std::vector<std::string> burst(10, R"({"Type":"service","Action":"update","Actor":{"ID":"s1"}})");
    push(burst);
    // Lets the monitor read the burst while the clock still shows 1000; otherwise the half second
    // would be counted from a later time.
    settle();
    advanceTo(1499);
    EXPECT_EQ(shared->count(), 1u);
    advanceTo(1500);
    waitForCalls(2);
    EXPECT_EQ(since(1), 1500);
    // The next scheduled poll is ten seconds after the one at 1500, so a further poll by 5000
    // could only come from the rest of the burst.
    advanceTo(5000);
    EXPECT_EQ(shared->count(), 2u) << "one burst, one early poll";
}

TEST_F(ClusterMonitorEventsTest, ContainerNetworkAndImageEventsAndJunkLeadToNoPoll) {
    startMonitor();
    waitForCalls(1);
    advanceTo(1000);
    // Valid events of types that do not matter, then JSON that is not an object, then text that is
    // not JSON.
    push({R"({"Type":"container","Action":"start"})", R"({"Type":"network","Action":"connect"})",
          R"({"Type":"image","Action":"pull"})", "[1,2]", "\"service\"", "{not json"});
    settle();
    // Past any half-second delay but before the scheduled poll at 10000, so a poll seen here would
    // come from these lines.
    advanceTo(5000);
    EXPECT_EQ(shared->count(), 1u);
}

TEST_F(ClusterMonitorEventsTest, StreamClosedOnStop) {
    startMonitor();
    waitForCalls(1);
    monitor->stop();
    EXPECT_TRUE(context->closedByCaller.load());
    // The listener is read under the same mutex that push() holds when it calls it.
    std::lock_guard lock(context->mutex);
    EXPECT_FALSE(context->listener) << "no call into a stopped monitor";
}

// `event` and `relevant` count only when `yields` is true; for a refused line the test ends before
// it reads them.
struct EventLineCase {
    const char* name;
    const char* line;
    bool yields;
    DockerEvent event;
    bool relevant;
};

class DockerEventLineTest : public ::testing::TestWithParam<EventLineCase> {};

TEST_P(DockerEventLineTest, ParsesLikeTheDaemonWritesIt) {
    const auto& c = GetParam();
    auto event = parseDockerEventLine(c.line);
    ASSERT_EQ(event.has_value(), c.yields) << c.name;
    if (!event) return;
    EXPECT_EQ(event->type, c.event.type) << c.name;
    EXPECT_EQ(event->action, c.event.action) << c.name;
    EXPECT_EQ(event->actorId, c.event.actorId) << c.name;
    EXPECT_EQ(event->name, c.event.name) << c.name;
    EXPECT_EQ(isRelevantDockerEvent(*event), c.relevant) << c.name;
}

// The cases fix these rules: a type or an action is enough for an event, and a line with neither
// gives none. A member of the wrong kind reads as empty. The actor's id falls back to the
// top-level "id", so an Actor ID of 7 beside "id":"i" gives "i". Only the exact lower-case type
// makes an event relevant, and one without a type is not.
INSTANTIATE_TEST_SUITE_P(
    Events, DockerEventLineTest,
    ::testing::Values(
        EventLineCase{"service update",
                      R"({"Type":"service","Action":"update","Actor":{"ID":"abc","Attributes":{"name":"shop_web"}},"scope":"swarm"})",
                      true, {"service", "update", "abc", "shop_web"}, true},
        EventLineCase{"node", R"({"Type":"node","Action":"update","Actor":{"ID":"n1"}})", true, {"node", "update", "n1", ""},
                      true},
        EventLineCase{"secret", R"({"Type":"secret","Action":"create"})", true, {"secret", "create", "", ""}, true},
        EventLineCase{"config", R"({"Type":"config","Action":"remove"})", true, {"config", "remove", "", ""}, true},
        EventLineCase{"old status and id", R"({"status":"die","id":"c9"})", true, {"", "die", "c9", ""}, false},
        EventLineCase{"container", R"({"Type":"container","Action":"start","Actor":{"ID":"c1"}})", true,
                      {"container", "start", "c1", ""}, false},
        EventLineCase{"Service is case sensitive", R"({"Type":"Service","Action":"x"})", true, {"Service", "x", "", ""},
                      false},
        EventLineCase{"non-string members", R"({"Type":5,"Action":"a","Actor":{"ID":7,"Attributes":[]},"id":"i"})", true,
                      {"", "a", "i", ""}, false},
        EventLineCase{"Actor not an object", R"({"Type":"node","Action":"a","Actor":"x","id":"i2"})", true,
                      {"node", "a", "i2", ""}, true},
        EventLineCase{"neither type nor action", R"({"Actor":{"ID":"x"}})", false, {}, false},
        EventLineCase{"empty line", "", false, {}, false},
        EventLineCase{"array", "[{\"Type\":\"service\"}]", false, {}, false},
        EventLineCase{"bare string", "\"service\"", false, {}, false},
        EventLineCase{"invalid JSON", "{\"Type\":\"service\"", false, {}, false},
        EventLineCase{"docker error text", "Error response from daemon: This node is not a swarm manager.", false, {},
                      false}));

TEST(EventsCommand, UsesTheDockerCommandAsTyped) {
    CollectorConfig config;
    config.dockerCommand = "sudo docker";
    // The command goes in unquoted, so "sudo docker" stays two words for the shell. Error output
    // is joined to the stream, where a daemon error arrives as a line that the parser refuses, as
    // in the table above.
    EXPECT_EQ(eventsCommand(config),
              "sudo docker events --format '{{json .}}' --filter scope=swarm 2>&1");
}

} // namespace
} // namespace ovrin::swarm
