/*
 * Drives the manager with scripted sessions in place of SSH, so a test chooses what each poll,
 * command and stream gives back. A test sets sessions.configure, adds a cluster, which creates its
 * session at once, and then ticks. Polls run on other threads, while events and callbacks arrive
 * on the thread that ticks, which is why tests wait by ticking. The store, bus and notification
 * centre belong to the fixture and outlive each manager, so a second manager on the same store
 * plays a restart of the program.
 */
#include "swarm/engine/SwarmManager.h"

#include "FakeManagedSession.h"
#include "app/EventBus.h"
#include "app/Events.h"
#include "app/MainLoopWake.h"
#include "app/platform/NotificationCenter.h"
#include "swarm/engine/ClusterMonitor.h"
#include "swarm/engine/SwarmStore.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <chrono>
#include <memory>
#include <thread>

namespace ovrin::swarm {
namespace {

using test::FakeManagedSession;
using test::FakeSessions;
using namespace std::chrono_literals;

// A healthy swarm: service web wants 2 replicas and has 2 running tasks. Other tests bend this
// one, and its service appears as "/web" in the metrics and alert keys checked below.
SwarmSnapshot okSnapshot() {
    SwarmSnapshot s;
    s.status = SnapshotStatus::Ok;
    s.clusterId = "swarm-1";
    SwarmService web;
    web.id = "s-web";
    web.name = "web";
    web.desiredReplicas = 2;
    s.services.push_back(web);
    for (int i = 1; i <= 2; ++i) {
        SwarmTask t;
        t.id = "t" + std::to_string(i);
        t.serviceId = "s-web";
        t.serviceName = "web";
        t.currentState = TaskState::Running;
        t.desiredState = TaskState::Running;
        s.tasks.push_back(t);
    }
    return s;
}

// The kind of failure is read from this text: "ssh: connection reset by peer" counts as transport
// dead, and the daemon's "not a swarm manager" as not a manager.
SwarmSnapshot failed(const std::string& error) {
    SwarmSnapshot s;
    s.status = SnapshotStatus::Failed;
    s.error = error;
    return s;
}

// Polls back to back: failures retry after a millisecond, successes after a few.
MonitorTiming quickTiming() {
    MonitorTiming t;
    t.pollIntervalMs = 5;
    t.taskPollIntervalMs = 5;
    t.fastIntervalMs = 5;
    t.backoff.initialMs = 1;
    t.backoff.maxMs = 2;
    // Without jitter the retry waits stay at the 1 to 2 ms set above.
    t.backoff.jitter = 0.0;
    return t;
}

SwarmManager::Candidate candidate(const std::string& profileId, const std::string& host) {
    SwarmManager::Candidate c;
    c.profileId = profileId;
    c.name = "conn-" + profileId;
    c.host = host;
    // A hop with just a host is enough for the fake sessions, so no user or key is set.
    HopConfig hop;
    hop.host = host;
    c.hops.push_back(hop);
    return c;
}

// Profile ids equal list positions, so "candidate 2/3" in the log is profile 2 until a stored last
// good profile changes the order.
std::vector<SwarmManager::Candidate> threeCandidates() {
    return {candidate("1", "closed.lan"), candidate("2", "worker.lan"), candidate("3", "manager.lan")};
}

class SwarmManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<SwarmStore>((dir / "swarm.db").string());
        // Reachability events are kept in order of arrival, so a test can tell lost contact from
        // regained contact by index.
        reachSub = bus.subscribe<Events::SwarmReachabilityChanged>(
            [this](const Events::SwarmReachabilityChanged& e) { reachability.push_back(e); });
    }

    // The factory must be set before addCluster, which creates the first session. Two calls in one
    // test give two managers that share the stored state.
    std::unique_ptr<SwarmManager> makeManager() {
        auto manager = std::make_unique<SwarmManager>(bus, notifications, store.get());
        manager->setSessionFactory(sessions.factory());
        return manager;
    }

    // Ticks like the main loop until the condition holds.
    bool tickUntil(SwarmManager& manager, const std::function<bool()>& condition) {
        // What tick returns is ignored here; the tests that care about it call tick themselves.
        return ovrin::test::waitUntil([&] {
            manager.tick();
            return condition();
        }, 30s);
    }

    ovrin::test::TempDir dir{"ovrin-swarm-manager"};
    EventBus bus;
    NotificationCenter notifications;
    // Declared after dir, so the database is closed before its directory goes. Managers are locals
    // of the tests and end before the store and bus they point to.
    std::unique_ptr<SwarmStore> store;
    FakeSessions sessions;
    std::vector<Events::SwarmReachabilityChanged> reachability;
    uint64_t reachSub = 0;
};

TEST_F(SwarmManagerTest, FailsOverAfterThreeDeadPollsAtOnceOnNotAManagerAndRemembersTheGoodOne) {
    // Each candidate gives a different answer: 1 has a dead transport, 2 answers but is a worker,
    // 3 is healthy.
    sessions.configure = [](const SwarmManager::Candidate& c, FakeManagedSession& s) {
        if (c.profileId == "1") s.snapshot = [] { return failed("ssh: connection reset by peer"); };
        if (c.profileId == "2")
            s.snapshot = [] { return failed("Error response from daemon: This node is not a swarm manager."); };
        if (c.profileId == "3") s.snapshot = [] { return okSnapshot(); };
    };
    ovrin::test::CapturedLog log;
    {
        auto manager = makeManager();
        manager->addCluster("cluster-1", "prod", threeCandidates(), {}, quickTiming(), false);
        ASSERT_TRUE(tickUntil(*manager, [&] {
            const auto* status = manager->clusterStatus("cluster-1");
            return status != nullptr && status->latest != nullptr;
        }));
        // One session per candidate: the three failed polls on candidate 1 all ran on the same
        // session, as a retry does not create a new one.
        EXPECT_EQ(sessions.order(), (std::vector<std::string>{"1", "2", "3"}));
        EXPECT_EQ(log.count(spdlog::level::debug, "poll failed — ssh: connection reset by peer"), 3)
            << "candidate 1 is left on its third failure\n" << log.text();
        EXPECT_EQ(log.count(spdlog::level::debug, "not a swarm manager"), 1) << log.text();
        EXPECT_TRUE(log.contains("Swarm: 'prod' monitoring via closed.lan (initial, candidate 1/3)"));
        EXPECT_TRUE(log.contains("Swarm: 'prod' monitoring via worker.lan (transport dead, candidate 2/3)"));
        EXPECT_TRUE(log.contains("Swarm: 'prod' monitoring via manager.lan (not a manager, candidate 3/3)"));
        EXPECT_EQ(manager->viaNode("cluster-1"), "manager.lan");
        EXPECT_EQ(manager->currentProfileId("cluster-1"), 3);
    }
    // Read after the first manager is gone, so this is what the next one will find.
    EXPECT_EQ(store->loadLastGoodProfile("cluster-1"), "3");

    // A restart tries the last good manager first.
    auto again = makeManager();
    // No tick follows before the checks, because addCluster itself reads the stored profile and
    // picks the first candidate. The log covers both managers, but the first began at closed.lan,
    // so an initial line for manager.lan must come from this one.
    again->addCluster("cluster-1", "prod", threeCandidates(), {}, quickTiming(), false);
    EXPECT_TRUE(log.contains("Swarm: 'prod' monitoring via manager.lan (initial, candidate 1/3)"));
    EXPECT_EQ(sessions.order().back(), "3");
    EXPECT_EQ(again->viaNode("cluster-1"), "manager.lan");
}

TEST_F(SwarmManagerTest, FailuresWhileTheSessionConnectsAreNotCounted) {
    sessions.configure = [](const SwarmManager::Candidate&, FakeManagedSession& s) {
        // This is the error that moves on at the third failure in the test above, so staying put
        // here must come from the session's state.
        s.snapshot = [] { return failed("ssh: connection reset by peer"); };
    };
    auto manager = makeManager();
    manager->addCluster("c", "prod", threeCandidates(), {}, quickTiming(), false);
    auto first = sessions.last();
    // The collector is handed out while connected; the tick then sees the session reconnecting.
    ASSERT_TRUE(ovrin::test::waitUntil([&] { return first->polls.load() >= 1; }, 30s));
    // No tick has run yet, so the failures polled so far are first judged with the session in this
    // state.
    first->sessionState = 1;
    // Eight failed polls are well past the three that would otherwise lead to candidate 2.
    ASSERT_TRUE(tickUntil(*manager, [&] { return first->polls.load() >= 8; }));
    // One more tick takes what was polled since the last one, so a late switch would still show up
    // as a second session.
    manager->tick();
    EXPECT_EQ(sessions.order().size(), 1u);
}

TEST_F(SwarmManagerTest, OneCandidateStaysAndReportsLostAndRegainedContact) {
    std::atomic<int> calls{0};
    // The polling thread reads this while the test sets it, hence the atomic. It is declared
    // before the manager so that it outlives the polls that refer to it.
    std::atomic<bool> healthy{false};
    sessions.configure = [&](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [&] {
            ++calls;
            return healthy ? okSnapshot() : failed("docker: command not found");
        };
    };
    ovrin::test::CapturedLog log;
    auto manager = makeManager();
    manager->addCluster("c", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
    // The cluster is reported lost although there is no other candidate to go to: reporting
    // contact and choosing a candidate are separate matters.
    ASSERT_TRUE(tickUntil(*manager, [&] { return !reachability.empty(); }));
    EXPECT_TRUE(reachability[0].unreachable);
    EXPECT_EQ(reachability[0].message, "docker: command not found");
    EXPECT_TRUE(manager->clusterStatus("c")->unreachable);
    healthy = true;
    ASSERT_TRUE(tickUntil(*manager, [&] { return reachability.size() >= 2; }));
    EXPECT_FALSE(reachability[1].unreachable);
    // A regained contact carries no message; the old error must not linger in the event.
    EXPECT_EQ(reachability[1].message, "");
    EXPECT_EQ(sessions.order().size(), 1u) << "a single candidate is never left";

    const EventLog* events = manager->eventLog("c");
    ASSERT_NE(events, nullptr);
    // The log is checked by index, so the loss has to come before the return. The two lines differ
    // in severity, 2 for the loss and 0 for the return.
    ASSERT_GE(events->items.size(), 2u);
    EXPECT_EQ(events->items[0].kind, 12);
    EXPECT_EQ(events->items[0].severity, 2);
    EXPECT_EQ(events->items[0].subject, "prod");
    EXPECT_EQ(events->items[0].text, "lost contact with the cluster — docker: command not found");
    EXPECT_EQ(events->items[1].text, "reachable again");
    EXPECT_EQ(events->items[1].severity, 0);
    EXPECT_TRUE(log.contains("Swarm 'prod': unreachable — docker: command not found"));
    EXPECT_TRUE(log.contains("Swarm 'prod': reachable again"));
    EXPECT_TRUE(log.contains("Swarm: 'prod' staying on only.lan — ")) << "docker missing is logged while staying";
}

TEST_F(SwarmManagerTest, TwoShortFailureStreaksFoldIntoOneReachableAgainLine) {
    // fail, succeed, fail, then succeed for good: no contact lost, two regains with nothing between them
    std::atomic<int> call{0};
    sessions.configure = [&](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [&] {
            // Polls 0 and 2 fail, polls 1 and 3 onwards succeed. Each streak is a single failure,
            // too short to be reported as lost contact, but its end is still announced.
            const int n = call++;
            return (n == 0 || n == 2) ? failed("ssh: broken pipe") : okSnapshot();
        };
    };
    auto manager = makeManager();
    manager->addCluster("c", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
    ASSERT_TRUE(tickUntil(*manager, [&] { return reachability.size() >= 2; }));
    const EventLog* events = manager->eventLog("c");
    ASSERT_EQ(events->items.size(), 1u);
    EXPECT_EQ(events->items[0].text, "reachable again");
    // The second line is folded into the first: one item with a count of 2, while appended still
    // counts both additions.
    EXPECT_EQ(events->items[0].count, 2);
    EXPECT_EQ(events->appended, 2);
}

TEST_F(SwarmManagerTest, StoredPinsSurviveAToggleBeforeAnyPoll) {
    store->replacePinnedServices("c", {"shop/web", "/cache"});
    // No poll succeeds here, so the pins can come from nowhere but the store.
    sessions.configure = [](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [] { return failed("ssh: broken pipe"); };
    };
    auto manager = makeManager();
    manager->addCluster("c", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
    // The toggle writes the whole set back. Had the stored pins not been loaded by now, this write
    // would leave "/api" alone and lose the other two.
    manager->togglePinnedService("c", "/api");
    const std::set<std::string> all{"/api", "/cache", "shop/web"};
    EXPECT_EQ(manager->pinnedServices("c"), all);
    const auto stored = store->loadPinnedServices("c");
    // Compared as a set, so the order in which the store returns the pins does not matter.
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), all);

    // A second toggle takes "/api" out again. The empty name and the unknown cluster must change
    // nothing, so the two stored pins remain.
    manager->togglePinnedService("c", "/api");
    manager->togglePinnedService("c", "");
    manager->togglePinnedService("unknown", "/x");
    EXPECT_EQ(manager->pinnedServices("c"), (std::set<std::string>{"/cache", "shop/web"}));
    EXPECT_TRUE(manager->pinnedServices("unknown").empty());
}

TEST_F(SwarmManagerTest, ExecNamesUnknownAndReplayClustersAndOutlivesARemovedCluster) {
    auto manager = makeManager();
    const auto unknown = manager->exec("nope", "true", 1000);
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.stderrText, "No such cluster.");
    EXPECT_EQ(unknown.exitCode, -1);

    // No frames are written for this replay, and none are needed: exec answers with a message
    // before it would read any.
    manager->addReplayCluster("replay", "Replay", (dir / "frames").string());
    const auto replay = manager->exec("replay", "true", 1000);
    EXPECT_FALSE(replay.ok);
    EXPECT_EQ(replay.stderrText, "This is a replay of captured frames, not a live cluster.");

    std::atomic<bool> entered{false};
    sessions.configure = [&](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [] { return okSnapshot(); };
        // Plays a command that hangs until its session is stopped. The loop has no time limit of
        // its own, so a removal that failed to set the flag would leave the test hanging.
        s.exec = [&](const std::string&, const std::atomic<bool>& stopped) {
            // Tells the test that the command is inside the session, so the removal hits it midway
            // and not before it began.
            entered = true;
            while (!stopped) std::this_thread::sleep_for(1ms);
            CollectorExecResult r;
            r.stderrText = "swarm session stopped";
            return r;
        };
    };
    manager->addCluster("c", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
    CollectorExecResult inFlight;
    // exec blocks its caller, so it needs a thread of its own. Its result is read after the join,
    // which makes a lock unnecessary.
    std::thread worker([&] { inFlight = manager->exec("c", "docker service ls", 30000); });
    ASSERT_TRUE(ovrin::test::waitUntil([&] { return entered.load(); }, 30s));
    // The removal must come before the join: it is what stops the session and lets exec return.
    manager->removeCluster("c");
    worker.join();
    EXPECT_FALSE(inFlight.ok);
    EXPECT_EQ(inFlight.stderrText, "swarm session stopped");
    // Once removed, the cluster gets the same answer as an id that was never added.
    EXPECT_EQ(manager->exec("c", "true", 1000).stderrText, "No such cluster.");
}

TEST_F(SwarmManagerTest, DeepInspectionCallsBackExactlyOnceOnTheTickingThread) {
    sessions.configure = [](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [] { return okSnapshot(); };
        s.exec = [](const std::string& command, const std::atomic<bool>&) {
            CollectorExecResult r;
            r.ok = true;
            r.exitCode = 0;
            // The command carries the service name in single quotes, so the script for api prints
            // one task and the one for quiet succeeds with no output.
            if (command.find("'api'") != std::string::npos)
                r.stdoutText = R"js({"ID":"t9","ServiceID":"s-api","Status":{"State":"failed","Err":"task: non-zero exit (1)"}})js"
                               "\n";
            return r;
        };
    };
    auto manager = makeManager();
    manager->addCluster("c", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);

    struct Call {
        bool ok;
        std::size_t tasks;
        std::thread::id thread;
    };
    // No lock guards this list because the callbacks are expected on the ticking thread. The
    // thread ids recorded with them are compared at the end to prove it.
    std::vector<std::pair<std::string, Call>> calls;
    auto record = [&](const std::string& name) {
        return [&calls, name](bool ok, std::vector<SwarmTask> tasks) {
            calls.push_back({name, {ok, tasks.size(), std::this_thread::get_id()}});
        };
    };
    // Of these five calls three report back: an empty name starts nothing, an unknown cluster is
    // answered with a failure, and an empty callback must be accepted although there is nothing to
    // call.
    manager->startDeepInspect("c", "", record("empty name"));
    manager->startDeepInspect("c", "api", record("api"));
    manager->startDeepInspect("c", "quiet", record("quiet"));
    manager->startDeepInspect("gone", "api", record("unknown cluster"));
    manager->startDeepInspect("c", "api", {});
    ASSERT_TRUE(tickUntil(*manager, [&] { return calls.size() >= 3; }));
    // More ticks, then a removal and another tick, give a repeated delivery the chance to show up
    // before the calls are counted.
    for (int i = 0; i < 20; ++i) manager->tick();
    manager->removeCluster("c");
    manager->tick();

    std::map<std::string, std::vector<Call>> byName;
    for (const auto& [name, call] : calls) byName[name].push_back(call);
    EXPECT_EQ(byName.count("empty name"), 0u);
    ASSERT_EQ(byName["api"].size(), 1u);
    // ok follows the tasks found and not just the command: both commands exit with 0, but api
    // yields one task and quiet none.
    EXPECT_TRUE(byName["api"][0].ok);
    EXPECT_EQ(byName["api"][0].tasks, 1u);
    ASSERT_EQ(byName["quiet"].size(), 1u);
    EXPECT_FALSE(byName["quiet"][0].ok) << "a script that prints nothing found nothing";
    ASSERT_EQ(byName["unknown cluster"].size(), 1u);
    EXPECT_FALSE(byName["unknown cluster"][0].ok);
    for (const auto& [name, call] : calls) EXPECT_EQ(call.thread, std::this_thread::get_id()) << name;
}

TEST_F(SwarmManagerTest, DeepInspectionOfAReplayReadsItsFrameWithoutAThread) {
    std::filesystem::create_directories(dir / "frames");
    // The frame is named after the service and holds one JSON object per line, so these two lines
    // become two tasks.
    ovrin::test::writeFile(dir / "frames" / "deep-tasks-api.json",
                           R"js({"ID":"t1","ServiceID":"s-api","Status":{"State":"failed"}})js"
                           "\n"
                           R"js({"ID":"t2","ServiceID":"s-api","Status":{"State":"running"}})js"
                           "\n");
    auto manager = makeManager();
    manager->addReplayCluster("replay", "Replay", (dir / "frames").string());
    std::vector<std::pair<bool, std::size_t>> calls;
    manager->startDeepInspect("replay", "api", [&](bool ok, std::vector<SwarmTask> tasks) {
        calls.emplace_back(ok, tasks.size());
    });
    manager->startDeepInspect("replay", "web", [&](bool ok, std::vector<SwarmTask> tasks) {
        calls.emplace_back(ok, tasks.size());
    });
    // The replay needs no thread, yet the callback is not run inside startDeepInspect. A caller
    // can rely on the same timing as for a live cluster.
    EXPECT_TRUE(calls.empty()) << "results wait for the tick";
    manager->tick();
    ASSERT_EQ(calls.size(), 2u);
    // Results arrive in the order they were asked for: api with its 2 tasks first, then web.
    EXPECT_EQ(calls[0], std::make_pair(true, std::size_t{2}));
    EXPECT_FALSE(calls[1].first) << "no frame for that service";
}

TEST_F(SwarmManagerTest, DeepJobsOfARemovedClusterEndWithTheirSessionAndStillDeliver) {
    std::atomic<bool> entered{false};
    sessions.configure = [&](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [] { return okSnapshot(); };
        s.exec = [&](const std::string&, const std::atomic<bool>& stopped) {
            entered = true;
            while (!stopped) std::this_thread::sleep_for(1ms);
            // A default result is not ok, so the stopped job reports a failure to its callback.
            return CollectorExecResult{};
        };
    };
    auto manager = makeManager();
    manager->addCluster("c", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
    int calls = 0;
    manager->startDeepInspect("c", "api", [&](bool ok, std::vector<SwarmTask>) {
        ++calls;
        EXPECT_FALSE(ok);
    });
    // Waits without ticking, so the job is running and its callback cannot have been called yet.
    ASSERT_TRUE(ovrin::test::waitUntil([&] { return entered.load(); }, 30s));
    manager->removeCluster("c");  // joins the job: its session was stopped first
    // The first tick delivers the result although its cluster is gone; the second must not deliver
    // it again.
    manager->tick();
    manager->tick();
    EXPECT_EQ(calls, 1);
}

// Builds a scale request for the cluster "c". Both target fields hold "web", the name the tests
// then pass to pendingIntentFor.
ControlAction scaleWeb(int replicas) {
    ControlAction a;
    a.kind = static_cast<int32_t>(ControlActionKind::Scale);
    a.clusterDefId = "c";
    a.target = "web";
    a.dockerTarget = "web";
    a.replicas = replicas;
    return a;
}

TEST_F(SwarmManagerTest, ConvergedIntentIsLoggedAndLeavesTheBook) {
    std::atomic<int> replicas{2};
    sessions.configure = [&](const SwarmManager::Candidate&, FakeManagedSession& s) {
        // Both the wanted count and the running tasks follow this number, so raising it from 2 to
        // 3 plays a scale that has completed.
        s.snapshot = [&] {
            SwarmSnapshot snap = okSnapshot();
            snap.services[0].desiredReplicas = replicas;
            snap.tasks.clear();
            for (int i = 0; i < replicas; ++i) {
                SwarmTask t;
                t.id = "t" + std::to_string(i);
                t.serviceId = "s-web";
                t.serviceName = "web";
                t.currentState = TaskState::Running;
                t.desiredState = TaskState::Running;
                snap.tasks.push_back(t);
            }
            return snap;
        };
    };
    ovrin::test::CapturedLog log;
    auto manager = makeManager();
    manager->recordPendingIntent("c", scaleWeb(3));  // before the cluster exists: dropped
    manager->tick();
    manager->addCluster("c", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
    ASSERT_TRUE(tickUntil(*manager, [&] { return manager->clusterStatus("c")->latest != nullptr; }));
    // The early intent was not kept aside until the cluster appeared.
    EXPECT_EQ(manager->pendingIntentFor("c", "web"), nullptr);

    manager->recordPendingIntent("c", scaleWeb(3));
    // The swarm still reports 2 replicas against the 3 expected, so the intent has to survive this
    // tick.
    manager->tick();
    ASSERT_NE(manager->pendingIntentFor("c", "web"), nullptr);
    EXPECT_EQ(manager->pendingIntentFor("c", "web")->expectedReplicas, 3);
    replicas = 3;
    ASSERT_TRUE(tickUntil(*manager, [&] { return log.contains("swarm: scale on web converged"); })) << log.text();
    // The intent leaves the book on convergence, so the same scale is not reported twice.
    EXPECT_EQ(manager->pendingIntentFor("c", "web"), nullptr);
}

TEST_F(SwarmManagerTest, IntentThatNeverConvergesExpiresThroughTheCallback) {
    sessions.configure = [](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [] {
            SwarmSnapshot snap = okSnapshot();
            // One of the two tasks fails, and its error is the detail the expiry reports. The
            // snapshot keeps wanting 2 replicas, so the scale to 5 below cannot converge.
            snap.tasks[1].currentState = TaskState::Failed;
            snap.tasks[1].error = "no suitable node";
            return snap;
        };
    };
    ovrin::test::CapturedLog log;
    auto manager = makeManager();
    std::vector<std::pair<std::string, std::string>> expired;
    manager->onIntentExpired = [&](const std::string& clusterId, const PendingIntent& intent,
                                   const std::string& detail) {
        expired.emplace_back(clusterId + " " + intent.target, detail);
    };
    // A watch of zero seconds lets the intent expire without a real wait; the log line then reads
    // "within 0s".
    manager->setConvergeWatchSec(0);
    manager->addCluster("c", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
    ASSERT_TRUE(tickUntil(*manager, [&] { return manager->clusterStatus("c")->latest != nullptr; }));
    manager->recordPendingIntent("c", scaleWeb(5));
    ASSERT_TRUE(tickUntil(*manager, [&] { return !expired.empty(); }));
    // Exactly one call: an expired intent is dropped from the book, as the last check confirms.
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].first, "c web");
    EXPECT_EQ(expired[0].second, "no suitable node");
    EXPECT_TRUE(log.contains("swarm: scale on web did not converge within 0s — no suitable node"));
    EXPECT_EQ(manager->pendingIntentFor("c", "web"), nullptr);
}

TEST_F(SwarmManagerTest, SnapshotsAreRecordedAsMetricsAndPublished) {
    // The pin is stored before the cluster is added, so it is in place for the first snapshot. The
    // replica series is read back under the same key.
    store->replacePinnedServices("c", {"/web"});
    sessions.configure = [](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [] { return okSnapshot(); };
    };
    // Declared before the manager, so it still exists for the last event the manager publishes.
    std::vector<Events::SwarmSnapshotUpdated> updates;
    bus.subscribe<Events::SwarmSnapshotUpdated>([&](const Events::SwarmSnapshotUpdated& e) { updates.push_back(e); });
    auto manager = makeManager();
    manager->addCluster("c", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
    ASSERT_TRUE(tickUntil(*manager, [&] { return updates.size() >= 2; }));
    EXPECT_EQ(updates[0].clusterId, "c");
    // The sequence number rises from one snapshot to the next, so a listener can tell a new one
    // from one it has seen.
    EXPECT_LT(updates[0].sequence, updates[1].sequence);
    const auto status = manager->clusterStatus("c");
    EXPECT_GT(status->lastPollAtMs, 0);
    EXPECT_EQ(status->description, "only.lan");
    const auto replicas = store->metricSeries("c", "running_replicas", "/web", 0, 100);
    ASSERT_FALSE(replicas.empty());
    // The value is the number of running tasks in okSnapshot, which is 2.
    EXPECT_EQ(replicas.back().value, 2.0);
}

// The window draws only when asked: a poll that succeeded or failed rings the loop awake, and the tick that takes
// it asks for the frame that shows it; ticks with nothing new ask for none.
TEST_F(SwarmManagerTest, ATickAsksForAFrameExactlyWhenItTakesAPollThatSucceededOrFailed) {
    std::atomic<bool> healthy{true};
    sessions.configure = [&](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [&] { return healthy ? okSnapshot() : failed("docker: command not found"); };
    };
    MonitorTiming timing = quickTiming();
    // An hour between polls and between retries: after the first poll, nothing but pollNow brings
    // another one within the test, so the ticks in between have nothing to take.
    timing.pollIntervalMs = timing.taskPollIntervalMs = timing.fastIntervalMs = 3600000;
    timing.backoff.initialMs = timing.backoff.maxMs = 3600000;
    constexpr uint32_t kSwarmWake = 1u << static_cast<int32_t>(MainLoopWake::Source::Swarm);
    // The flags are shared by the whole process, and resetFlags returns and clears them. Clearing
    // here drops what earlier tests left, and each later call shows just the wakes since the one
    // before.
    MainLoopWake::resetFlags();
    auto manager = makeManager();
    manager->addCluster("c", "prod", {candidate("1", "only.lan")}, {}, timing, false);
    // Until the first poll ends there is nothing to draw.
    ASSERT_TRUE(ovrin::test::waitUntil([&] { return manager->tick(); }, 30s));
    EXPECT_NE(manager->clusterStatus("c")->latest, nullptr);
    EXPECT_NE(MainLoopWake::resetFlags() & kSwarmWake, 0u);
    // The snapshot was taken by the tick above, so these must not ask for the same frame again.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(manager->tick()) << "tick " << i << " took nothing new";

    healthy = false;
    // Cuts the hour's wait short; without it the failing answer would not be polled in time.
    manager->pollNow("c");
    ASSERT_TRUE(ovrin::test::waitUntil([&] { return manager->tick(); }, 30s));
    EXPECT_EQ(manager->clusterStatus("c")->failures, 1);
    EXPECT_EQ(manager->clusterStatus("c")->lastError, "docker: command not found");
    EXPECT_NE(MainLoopWake::resetFlags() & kSwarmWake, 0u) << "a failed poll wakes the loop too";
    // The failure, too, asks for one frame and no more.
    EXPECT_FALSE(manager->tick());
}

TEST_F(SwarmManagerTest, EventsStreamRunsTheClustersDockerCommandAndOnlyWhenEnabled) {
    sessions.configure = [](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [] { return okSnapshot(); };
    };
    auto manager = makeManager();
    manager->addCluster("c", "prod", {candidate("1", "a.lan")}, {}, quickTiming(), false);
    const auto first = sessions.last();
    // No tick is needed for this: the stream opens by itself once the cluster is added. With an
    // empty config the command starts with plain docker.
    ASSERT_TRUE(ovrin::test::waitUntil([&] { return !first->openedStreams().empty(); }, 30s));
    EXPECT_EQ(first->openedStreams()[0], "docker events --format '{{json .}}' --filter scope=swarm 2>&1");

    // Cleared before the second cluster is added, since the stream opens without waiting for a
    // tick.
    manager->eventsStreamEnabled = false;
    manager->addCluster("d", "dev", {candidate("2", "b.lan")}, {}, quickTiming(), false);
    const auto second = sessions.last();
    // Three polls give a stream time to open, so finding none means the switch was respected and
    // not that the check came too early.
    ASSERT_TRUE(tickUntil(*manager, [&] { return second->polls.load() >= 3; }));
    EXPECT_TRUE(second->openedStreams().empty());
}

// The id doubles as the name and becomes the first part of an alert's key, as in
// "down|cluster-4|/web". Other fields keep their defaults unless a test sets them.
AlertRule alertRule(const std::string& id, ConditionKind condition) {
    AlertRule rule;
    rule.id = id;
    rule.name = id;
    rule.condition = static_cast<int32_t>(condition);
    return rule;
}

// The service still wants 2 replicas but has none running, which is what the "down" rule looks
// for.
SwarmSnapshot webDown() {
    SwarmSnapshot s = okSnapshot();
    for (SwarmTask& t : s.tasks) t.currentState = TaskState::Failed;
    return s;
}

std::vector<std::string> titlesOf(const std::vector<Notification>& toasts) {
    std::vector<std::string> titles;
    for (const Notification& n : toasts) titles.push_back(n.title);
    return titles;
}

TEST_F(SwarmManagerTest, SnapshotsRaiseAlertsCountedInMetricsAndARestartRehydratesThemWithoutASecondToast) {
    sessions.configure = [](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [] { return webDown(); };
    };
    std::vector<Events::SwarmSnapshotUpdated> updates;
    bus.subscribe<Events::SwarmSnapshotUpdated>([&](const Events::SwarmSnapshotUpdated& e) { updates.push_back(e); });
    {
        auto manager = makeManager();
        // The rules are set before the cluster is added, so the first snapshot is already measured
        // against them.
        manager->alerts.setRules({alertRule("down", ConditionKind::ServiceNoRunningReplicas)});
        manager->addCluster("cluster-4", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
        // Three snapshots with the same trouble must give one toast: the alert is announced when
        // it starts firing, not at each poll.
        ASSERT_TRUE(tickUntil(*manager, [&] { return updates.size() >= 3; }));
        // Taking the toasts also empties the queue, so the check after the restart sees new ones
        // alone.
        const auto toasts = notifications.takePending();
        EXPECT_EQ(titlesOf(toasts), std::vector<std::string>{"web has no running replicas"});
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].key, "swarm:cluster-4");
        // The toast carries the key of its alert: rule, cluster and service, joined by bars.
        EXPECT_EQ(toasts[0].actionData, "down|cluster-4|/web");
        EXPECT_EQ(manager->alerts.firingCount("cluster-4"), 1);
        // The series for the whole cluster uses an empty subject where a service's series has its
        // key.
        const auto firing = store->metricSeries("cluster-4", "alerts_firing", "", 0, 100);
        ASSERT_FALSE(firing.empty());
        EXPECT_EQ(firing.back().value, 1.0);
    }
    // Forgets the first manager's snapshots, so the three waited for below come from the restarted
    // one.
    updates.clear();
    ovrin::test::CapturedLog log;
    auto restarted = makeManager();
    restarted->alerts.setRules({alertRule("down", ConditionKind::ServiceNoRunningReplicas)});
    restarted->addCluster("cluster-4", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
    EXPECT_TRUE(log.contains("Swarm: rehydrated 1 alert(s) for 'cluster-4'")) << log.text();
    // Checked before a tick, so the count comes from the stored alerts and not from a new
    // snapshot.
    EXPECT_EQ(restarted->alerts.firingCount("cluster-4"), 1);
    ASSERT_TRUE(tickUntil(*restarted, [&] { return updates.size() >= 3; }));
    // The trouble is still there in three more snapshots, but the restored alert is already firing
    // and is not announced again.
    EXPECT_TRUE(notifications.takePending().empty());

    restarted->removeCluster("cluster-4");
    EXPECT_TRUE(restarted->alerts.instancesFor("cluster-4").empty());
}

// One tick may find a good poll and then a failed one: the failure is measured after the snapshot before it, so the
// cluster does not read as back again once it has been found unreachable.
TEST_F(SwarmManagerTest, FailedPollsRunTheClusterRulesOverTheLastSnapshot) {
    std::atomic<int> calls{0};
    // Far above any call count the test reaches, so polls succeed until it is lowered. Call number
    // failFrom is the last good one and the next call fails.
    std::atomic<int> failFrom{1 << 30};
    sessions.configure = [&](const SwarmManager::Candidate&, FakeManagedSession& s) {
        s.snapshot = [&] { return ++calls > failFrom ? failed("ssh: connection reset") : webDown(); };
    };
    std::vector<Events::SwarmSnapshotUpdated> updates;
    bus.subscribe<Events::SwarmSnapshotUpdated>([&](const Events::SwarmSnapshotUpdated& e) { updates.push_back(e); });
    auto manager = makeManager();
    AlertRule unreachable = alertRule("unreachable", ConditionKind::CollectorUnreachable);
    // The severity shows in the toast below: level 2 and a time-out of 0.
    unreachable.severity = static_cast<int32_t>(Severity::Critical);
    manager->alerts.setRules({alertRule("down", ConditionKind::ServiceNoRunningReplicas), unreachable});
    manager->addCluster("cluster-5", "prod", {candidate("1", "only.lan")}, {}, quickTiming(), false);
    ASSERT_TRUE(tickUntil(*manager, [&] { return !updates.empty(); }));
    // Takes the service toast away, so the later check sees what the failed polls add.
    EXPECT_EQ(titlesOf(notifications.takePending()), std::vector<std::string>{"web has no running replicas"});

    // Without a tick: one more good poll, then failed ones (the second failed poll has begun, so the first is
    // recorded).
    failFrom = calls.load() + 1;
    // If calls reads 40, failFrom becomes 41: call 41 is good, 42 fails and 43 has begun, so the
    // wait is for 43. The good poll and the failure are then both waiting for the next tick.
    ASSERT_TRUE(ovrin::test::waitUntil([&] { return calls.load() >= failFrom + 2; }, 30s));
    // Two means the service alert is still firing next to the new one for the lost contact.
    ASSERT_TRUE(tickUntil(*manager, [&] { return manager->alerts.firingCount("cluster-5") == 2; }));
    const auto toasts = notifications.takePending();
    // A single toast, with the poll's error as its title: the good poll taken in the same tick
    // must not add one.
    ASSERT_EQ(titlesOf(toasts), std::vector<std::string>{"ssh: connection reset"});
    EXPECT_EQ(toasts[0].body, "");
    EXPECT_EQ(toasts[0].level, 2);
    EXPECT_EQ(toasts[0].timeoutMs, 0);
    const auto& instances = manager->alerts.instancesFor("cluster-5");
    // A rule about the cluster as a whole has no service, so its key ends with the bar.
    ASSERT_EQ(instances.count("unreachable|cluster-5|"), 1u);
    EXPECT_EQ(instances.at("unreachable|cluster-5|").summary, "ssh: connection reset");
    // The service alert is neither resolved nor re-measured while nothing is known.
    EXPECT_EQ(instances.at("down|cluster-5|/web").phase, static_cast<int32_t>(AlertPhase::Firing));
}

} // namespace
} // namespace ovrin::swarm
