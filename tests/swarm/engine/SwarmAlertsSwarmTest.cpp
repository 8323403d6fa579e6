/*
 * Provokes real faults in a Docker test swarm and checks the alerts that follow. Each test changes
 * the swarm through the Docker client or by stopping a daemon, then polls until the expected rule
 * fires. One poll collects a snapshot, runs the alert rules over it and keeps it as the base for
 * the next, so a change is noticed only if a poll has seen the state before it. The engine and its
 * store live as long as one test, so alert history builds up over the polls within it.
 */
#include "app/platform/NotificationCenter.h"
#include "swarm/engine/SwarmAlerts.h"
#include "swarm/engine/SwarmCollector.h"
#include "swarm/engine/SwarmRules.h"
#include "swarm/engine/SwarmStore.h"
#include "tests/support/DockerSwarm.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/swarm/engine/LocalDockerExec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace ovrin::swarm {
namespace {

using namespace std::chrono_literals;
using ovrin::test::DockerSwarmTest;
using ovrin::test::TempDir;
using test::localDockerExec;
using test::testCollectorConfig;

constexpr const char* kCluster = "cluster-1";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The real alert engine over a real store and notification centre, fed by polls of the test swarm's manager the way
// the manager's tick feeds it: a good poll evaluates every rule against the previous snapshot, a failed one only the
// cluster rules over the last snapshot marked failed. The seeded rules fire on their first matching pass; one more
// rule reports removed services.
class SwarmAlertsSwarmTest : public DockerSwarmTest {
protected:
    // The order of these members matters, as they are destroyed from the last to the first: the
    // engine goes before the notification centre and the store it points to, and the store before
    // the directory that holds its file.
    TempDir dir{"ovrin-swarm-alert-scenarios"};
    std::unique_ptr<SwarmStore> store;
    NotificationCenter center;
    std::unique_ptr<SwarmAlerts> alerts;
    std::unique_ptr<SshCollector> collector;
    // The last good snapshot, empty until there is one. A failed poll changes neither this nor
    // latest, so tests that read latest see the last good state.
    std::optional<SwarmSnapshot> previous;
    SwarmSnapshot latest;

    void SetUp() override {
        DockerSwarmTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // check the code below would go on and use a swarm that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        store = std::make_unique<SwarmStore>((dir / "swarm.db").string());
        alerts = std::make_unique<SwarmAlerts>(&center, store.get());
        auto rules = seededAlertRules();
        // The loop runs before the extra rule is added, so that one keeps its default hold time.
        for (AlertRule& rule : rules) rule.forSec = 0;
        AlertRule missing;
        missing.id = "service-gone";
        missing.name = "Service removed";
        missing.condition = static_cast<int32_t>(ConditionKind::ServiceMissing);
        rules.push_back(std::move(missing));
        alerts->setRules(std::move(rules));
        collector = std::make_unique<SshCollector>(localDockerExec(swarm->dockerHost()), testCollectorConfig());
    }

    void poll() {
        SwarmSnapshot snapshot = collector->collectSnapshot();
        if (snapshot.status != SnapshotStatus::Failed) collector->pollTasks(snapshot);
        // The status is read a second time because the task poll takes the snapshot by reference;
        // a failure it marks there is handled like a failed collection.
        if (snapshot.status == SnapshotStatus::Failed) {
            // The cluster as last known, with only status and error replaced, so its services do
            // not seem to have vanished. If no poll has succeeded yet, an empty snapshot takes its
            // place.
            SwarmSnapshot failed = previous ? *previous : SwarmSnapshot{};
            failed.status = SnapshotStatus::Failed;
            failed.error = snapshot.error;
            alerts->applyTransitions(kCluster, "Test swarm", failed, previous ? &*previous : nullptr,
                                     SwarmAlerts::nowTicks(), EvaluationScope::ClusterRulesOnly);
            return;
        }
        alerts->applyTransitions(kCluster, "Test swarm", snapshot, previous ? &*previous : nullptr,
                                 SwarmAlerts::nowTicks());
        // Stored only after the rules have run, since they compare against the older snapshot. The
        // first assignment copies and the second moves, so their order must stay.
        previous = snapshot;
        latest = std::move(snapshot);
    }

    // Gives null unless the rule is in its firing phase: an instance that is still pending or
    // already resolved does not count, even if its summary matches.
    const AlertInstance* firing(const std::string& ruleId, const std::string& summaryPart) const {
        for (const auto& [fingerprint, instance] : alerts->instancesFor(kCluster))
            if (instance.ruleId == ruleId && instance.phase == static_cast<int32_t>(AlertPhase::Firing) &&
                contains(instance.summary, summaryPart))
                return &instance;
        return nullptr;
    }

    // Polls (about twice a second) until the rule fires with a summary holding `summaryPart`.
    const AlertInstance* pollUntilFiring(const std::string& ruleId, const std::string& summaryPart,
                                         std::chrono::milliseconds deadline = 180s) {
        // A match ends the wait at once, without the pause. The result of the wait is dropped
        // because the lookup afterwards, with no further poll, already tells success from a
        // timeout: null means it never fired in time.
        ovrin::test::waitUntil(
            [&] {
                poll();
                if (firing(ruleId, summaryPart) != nullptr) return true;
                std::this_thread::sleep_for(500ms);
                return false;
            },
            deadline);
        return firing(ruleId, summaryPart);
    }

    bool serviceListed(const std::string& name) const {
        for (const SwarmService& s : latest.services)
            if (s.name == name) return true;
        return false;
    }

    std::string describeInstances() const {
        std::ostringstream out;
        for (const auto& [fingerprint, instance] : alerts->instancesFor(kCluster))
            out << "\n  " << instance.ruleId << " [" << alertPhaseName(instance.phase) << "] " << instance.summary;
        return out.str();
    }

    // Docker reads everything after the image as the container's command, so the extra options
    // must go before it. The long sleep keeps the task running throughout a test. The wait is for
    // "1/1", so callers have to ask for one replica.
    void createService(const std::vector<std::string>& extra, const std::string& name) {
        std::vector<std::string> args{"service", "create", "--detach", "--name", name};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {ovrin::test::DockerSwarm::kImage, "sleep", "3600"});
        const auto run = swarm->docker(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_TRUE(swarm->waitForReplicas(name, "1/1")) << swarm->dockerOutput({"service", "ps", name, "--no-trunc"});
    }
};

TEST_F(SwarmAlertsSwarmTest, CrashLoopingServiceRaisesRestartStormButRedeploysOfAHealthyOneDoNot) {
    // The fixture's api service keeps exiting with an error, so this test needs no fault of its
    // own. The instance key starts with a slash because api belongs to no stack.
    const AlertInstance* storm = pollUntilFiring("swarm.restart_storm", "api: ");
    ASSERT_NE(storm, nullptr) << describeInstances();
    EXPECT_TRUE(contains(storm->summary, "task(s) restarting")) << storm->summary;
    EXPECT_EQ(storm->instanceKey, "/api");

    for (int i = 0; i < 2; ++i) {
        // A forced update replaces the tasks even though nothing in the service changed. With
        // --detach=false the client returns only when the update has settled, hence the long
        // time-out of 180000 ms.
        const auto run = swarm->docker({"service", "update", "--force", "--detach=false", "shop_web"}, 180000);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        poll();
    }
    ASSERT_TRUE(swarm->waitForReplicas("shop_web", "2/2"));
    // The replaced tasks are now in the window's history and no update grace hides them any more.
    ovrin::test::waitUntil(
        [&] {
            poll();
            for (const SwarmService& s : latest.services)
                if (s.name == "shop_web") return s.updateState == UpdateState::Completed;
            return false;
        },
        120s);
    // A few more passes after the update is complete, so the rule has judged the replaced tasks
    // several times before the test claims that it stayed quiet.
    for (int i = 0; i < 3; ++i) poll();
    // Two updates of two replicas leave at least 2 x 2 = 4 tasks shut down. This proves that the
    // history the rule must ignore is really there.
    const auto replaced = std::count_if(latest.tasks.begin(), latest.tasks.end(), [](const SwarmTask& t) {
        return t.serviceName == "shop_web" && t.currentState == TaskState::Shutdown;
    });
    EXPECT_GE(replaced, 4);
    for (const auto& [fingerprint, instance] : alerts->instancesFor(kCluster))
        EXPECT_FALSE(instance.ruleId == "swarm.restart_storm" && instance.instanceKey == "shop/shop_web")
            << describeInstances();
    // The alert for api must still be firing, which shows that shop_web stayed quiet while the
    // rule was at work.
    EXPECT_NE(firing("swarm.restart_storm", "api: "), nullptr) << describeInstances();
}

TEST_F(SwarmAlertsSwarmTest, RemovedServiceIsReportedAsNoLongerExisting) {
    createService({"--replicas", "1"}, "doomed");
    // The service has to be in a good snapshot before it is removed; otherwise the rule has
    // nothing to miss.
    ASSERT_TRUE(ovrin::test::waitUntil(
        [&] {
            poll();
            return serviceListed("doomed");
        },
        60s));
    const auto run = swarm->docker({"service", "rm", "doomed"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const AlertInstance* gone = pollUntilFiring("service-gone", "doomed no longer exists", 60s);
    ASSERT_NE(gone, nullptr) << describeInstances();
    EXPECT_EQ(gone->summary, "doomed no longer exists");
}

TEST_F(SwarmAlertsSwarmTest, UpdateToAMissingImageWithPauseRaisesPausedRejectedAndDrift) {
    createService({"--replicas", "1"}, "upd");
    // Records the healthy service before the update, as the state that the next poll is compared
    // with.
    poll();
    // The image does not exist, so the new task is rejected and the update pauses. Start-first
    // would stop the old task only once the new one runs, which never happens, so this one command
    // leads to all three alerts.
    const auto run = swarm->docker({"service", "update", "--detach", "--image", "ovrin/nope:1",
                                    "--update-failure-action", "pause", "--update-order", "start-first", "upd"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const AlertInstance* paused = pollUntilFiring("swarm.update_stuck", "upd update is paused");
    ASSERT_NE(paused, nullptr) << describeInstances();
    EXPECT_TRUE(contains(paused->summary, "upd update is paused \u2014 update paused due to failure"))
        << paused->summary;
    EXPECT_EQ(paused->severity, static_cast<int32_t>(Severity::Critical));

    // The wait goes by the image error and not by the service name, which is checked afterwards.
    // The deadline is shorter because the rejected task came before the pause already seen.
    const AlertInstance* rejected = pollUntilFiring("swarm.task_rejected", "No such image: ovrin/nope:1", 60s);
    ASSERT_NE(rejected, nullptr) << describeInstances();
    EXPECT_TRUE(contains(rejected->summary, "upd: ")) << rejected->summary;

    // Start-first keeps the old replica running on the old image.
    const AlertInstance* drift = pollUntilFiring("swarm.image_drift", "not on ovrin/nope:1", 60s);
    ASSERT_NE(drift, nullptr) << describeInstances();
    EXPECT_EQ(drift->summary, "upd: 1 replica(s) not on ovrin/nope:1");
}

TEST_F(SwarmAlertsSwarmTest, UpdateToAMissingImageWithRollbackRaisesRolledBack) {
    createService({"--replicas", "1"}, "rb");
    poll();
    // The same missing image as in the pause test, but here Swarm goes back to the previous
    // definition by itself, so the update ends as rolled back instead of paused.
    const auto run = swarm->docker({"service", "update", "--detach", "--image", "ovrin/nope:1",
                                    "--update-failure-action", "rollback", "rb"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const AlertInstance* rolledBack = pollUntilFiring("swarm.update_failed", "rb update rolled back");
    ASSERT_NE(rolledBack, nullptr) << describeInstances();
    EXPECT_EQ(rolledBack->summary, "rb update rolled back");
    EXPECT_EQ(rolledBack->severity, static_cast<int32_t>(Severity::Critical));
}

TEST_F(SwarmAlertsSwarmTest, ManagerThatStopsAnsweringRaisesMonitoringUnreachable) {
    AlertRule unreachable;
    // Takes a copy of the seeded rule, so that all but the threshold stays as shipped. If the id
    // were not found, the rule would keep an empty id and the wait below would time out.
    for (const AlertRule& rule : alerts->rules())
        if (rule.id == "swarm.collector_unreachable") unreachable = rule;
    unreachable.threshold = 2.0;
    // This replaces the whole list, so no other rule can raise an alert in this test.
    alerts->setRules({unreachable});
    // One good poll first: the failed ones that follow then carry a known cluster, and the test is
    // sure that the daemon did answer before it was stopped.
    poll();
    ASSERT_EQ(latest.status, SnapshotStatus::Ok) << latest.error;
    swarm->stopDaemon();
    // From here on every poll fails, and the rule must work with only the cluster rules being
    // evaluated. The client's error text has to show up in the summary.
    const AlertInstance* down = pollUntilFiring("swarm.collector_unreachable", "Cannot connect to the Docker daemon", 60s);
    ASSERT_NE(down, nullptr) << describeInstances();
    EXPECT_GE(down->value, 2.0);
    std::string error;
    // Brings the manager's daemon back, as the test stopped it itself.
    EXPECT_TRUE(swarm->startDaemon(error)) << error;
}

TEST_F(SwarmAlertsSwarmTest, DrainedNodeLeavesTasksStuckPendingHeldWhileTheDrainGraceRuns) {
    // Alone, so the other alerts a drained single node raises do not spend the rate cap.
    AlertRule pending;
    for (const AlertRule& rule : alerts->rules())
        if (rule.id == "swarm.task_stuck_pending") pending = rule;
    pending.threshold = 3.0;
    pending.suppressDuringNodeDrain = true;
    alerts->setRules({pending});
    // The low threshold lets the rule match while the 20 seconds of grace still run; otherwise the
    // alert would appear after the grace and the suppressed state could not be seen.
    alerts->tuning.drainGraceSec = 20;
    ASSERT_TRUE(swarm->waitForReplicas("shop_web", "2/2"));
    // Shows the engine the node as active, so that the drain appears as a change in a later poll.
    poll();
    // This is the swarm's only node, so the tasks that it gives up have nowhere to go and stay
    // pending.
    const auto run = swarm->docker({"node", "update", "--availability", "drain", "swarm-manager"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // Looks the instance up again after each poll, in any phase, unlike firing(): the test needs
    // to see the alert from its first appearance on.
    auto stuck = [&]() -> const AlertInstance* {
        for (const auto& [fingerprint, instance] : alerts->instancesFor(kCluster))
            if (instance.ruleId == "swarm.task_stuck_pending" && instance.instanceKey == "shop/shop_web")
                return &instance;
        return nullptr;
    };
    ASSERT_TRUE(ovrin::test::waitUntil(
        [&] {
            poll();
            return stuck() != nullptr;
        },
        120s))
        << describeInstances();
    // The grace holds the announcement back, not the measurement.
    EXPECT_EQ(stuck()->suppressedBy, "drain grace");
    // An instance exists, yet nothing was announced. The second wait below ends when this flag
    // turns true.
    EXPECT_FALSE(stuck()->notified);

    ASSERT_TRUE(ovrin::test::waitUntil(
        [&] {
            poll();
            if (stuck()->notified) return true;
            std::this_thread::sleep_for(500ms);
            return false;
        },
        120s))
        << describeInstances();
    EXPECT_EQ(stuck()->phase, static_cast<int32_t>(AlertPhase::Firing));
    // The mark is cleared once the grace is over, and the alert is announced without the tasks
    // having to get stuck anew.
    EXPECT_EQ(stuck()->suppressedBy, "");
    // Both replicas of shop_web are waiting, so they share one instance with a count of 2 and do
    // not raise two alerts.
    EXPECT_EQ(stuck()->summary, "shop_web: 2 task(s) stuck pending");
    // The age runs from when the alert became active, not from its announcement, so by now it
    // covers at least the 20 seconds of grace.
    EXPECT_GE(SwarmAlerts::nowTicks() - stuck()->activeSince, 20 * kTicksPerSecond);
}

TEST_F(SwarmAlertsSwarmTest, ServiceReservingMostOfTheCpusRaisesCapacityCommitted) {
    const std::string nanoCpus =
        swarm->dockerOutput({"node", "inspect", "self", "--format", "{{.Description.Resources.NanoCPUs}}"});
    ASSERT_FALSE(nanoCpus.empty());
    // Docker gives CPUs in billionths, so 4000000000 means 4.
    const double cpus = std::stod(nanoCpus) / 1e9;
    // Just over nine tenths: the rule's comparison is strict, so exactly its threshold does not fire.
    char reserve[32];
    // With 4 CPUs this reserves 4 x 0.9 + 0.05 = 3.65, or 0.9125 of the total. Rounding to two
    // decimals moves it by at most 0.005, less than the 0.05 added, so it stays above nine tenths.
    // On one CPU it gives 0.95, which still fits on the node.
    std::snprintf(reserve, sizeof reserve, "%.2f", cpus * 0.9 + 0.05);
    createService({"--replicas", "1", "--reserve-cpu", reserve}, "hog");
    const AlertInstance* committed =
        pollUntilFiring("swarm.capacity_committed", "% of schedulable CPU is committed", 60s);
    ASSERT_NE(committed, nullptr) << describeInstances() << "\nreserved " << reserve << " of " << cpus;
    // The value is a fraction, although the summary speaks of a percentage. It cannot pass 1.0
    // because Swarm places no task whose reservation exceeds what the node has free.
    EXPECT_GT(committed->value, 0.9);
    EXPECT_LE(committed->value, 1.0);
}

TEST_F(SwarmAlertsSwarmTest, KilledWorkerDaemonGivesNodeDown) {
    std::string error;
    auto* worker = swarm->addWorker("w1", error);
    ASSERT_NE(worker, nullptr) << error;
    // The worker must be seen as Ready first. Without this, a node that had not finished joining
    // could be taken for one that went down.
    ASSERT_TRUE(ovrin::test::waitUntil(
        [&] {
            poll();
            for (const SwarmNode& node : latest.nodes)
                if (node.hostname == "w1") return node.state == NodeState::Ready;
            return false;
        },
        120s));
    worker->stop();
    // The manager goes on answering, so these polls succeed and all rules run. It marks a silent
    // node as down only after missed heartbeats, which is why the deadline is long. The search
    // text leaves the state open, and the exact summary is checked below.
    const AlertInstance* down = pollUntilFiring("swarm.node_down", "node w1 is", 180s);
    ASSERT_NE(down, nullptr) << describeInstances();
    EXPECT_EQ(down->summary, "node w1 is Down");
    EXPECT_EQ(down->severity, static_cast<int32_t>(Severity::Critical));
}

} // namespace
} // namespace ovrin::swarm
