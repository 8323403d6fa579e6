/*
 * Drives the alert engine with handmade snapshots and checks what comes out in three places:
 * toasts in the notification centre, instances held in memory, and rows in the store. A pass goes
 * in through applyTransitions with a time chosen by the test, so nothing here depends on the
 * clock. The fixture owns the store and the centre, and a second engine over them stands for a
 * restart. Taking the pending toasts drains them, so a later check sees what came after. The last
 * test runs with neither a store nor a centre.
 */
#include "swarm/engine/SwarmAlerts.h"

#include "app/platform/NotificationCenter.h"
#include "swarm/engine/SwarmStore.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrin::swarm {
namespace {

using ovrin::test::CapturedLog;
using ovrin::test::TempDir;

constexpr int64_t kSec = kTicksPerSecond;
constexpr int64_t kT0 = 1'700'000'000LL * kSec;

AlertRule nodeDownRule(int32_t severity = static_cast<int32_t>(Severity::Warning)) {
    AlertRule rule;
    rule.id = "node-down";
    rule.name = "Node down";
    rule.condition = static_cast<int32_t>(ConditionKind::NodeDown);
    rule.severity = severity;
    return rule;
}

// Builds a poll in which the named nodes are down. The node id gets an "id-" prefix so that it
// differs from the hostname, which lets a test tell which of the two ends up in an alert key. The
// clusterId is fixed, so it can't separate two clusters; the first argument of applyTransitions
// does that.
SwarmSnapshot withDownNodes(const std::vector<std::string>& down) {
    SwarmSnapshot s;
    s.clusterId = "docker-A";
    s.status = SnapshotStatus::Ok;
    for (const std::string& hostname : down) {
        SwarmNode n;
        n.id = "id-" + hostname;
        n.hostname = hostname;
        n.state = NodeState::Down;
        s.nodes.push_back(n);
    }
    return s;
}

// An alert engine over a real store in a temporary folder and a real notification centre; the store and the
// centre outlive engines, so a test can restart the engine.
class SwarmAlertsTest : public ::testing::Test {
protected:
    // The order of these members matters: they are destroyed in reverse, so the store goes before
    // the folder that holds its database file.
    TempDir dir{"ovrin-swarm-alerts"};
    SwarmStore store{(dir / "swarm.db").string()};
    NotificationCenter center;

    // Each call makes a new engine with empty memory over the same store and centre, so a second
    // call in one test acts as a restart.
    std::unique_ptr<SwarmAlerts> engine(std::vector<AlertRule> rules = {nodeDownRule()}) {
        auto alerts = std::make_unique<SwarmAlerts>(&center, &store);
        alerts->setRules(std::move(rules));
        // Set here so that expected toast counts don't follow the defaults: the default
        // maxNotificationsPerMinute is 3, while the rate cap test expects six single toasts before
        // the summary.
        alerts->tuning = AlertTuning{900, 300, 6, 2};
        return alerts;
    }
};

TEST_F(SwarmAlertsTest, RateCappedPassReachesTheToastViewWhole) {
    auto alerts = engine();
    alerts->applyTransitions("cluster-1", "Prod", withDownNodes({"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"}),
                             nullptr, kT0);
    const auto toasts = center.takePending();
    // Eight alerts give six toasts of their own plus one summary for the other two, 6 + 1 = 7.
    ASSERT_EQ(toasts.size(), 7u);
    for (const Notification& toast : toasts) {
        EXPECT_EQ(toast.key, "swarm:cluster-1");
        EXPECT_EQ(toast.level, 1);
        EXPECT_EQ(toast.timeoutMs, 8000);
        EXPECT_EQ(toast.clickAction, 3);
    }
    EXPECT_EQ(toasts[0].title, "node w1 is Down");
    // The key is rule id, cluster id and hostname joined by "|"; the node id "id-w1" doesn't
    // appear in it.
    EXPECT_EQ(toasts[0].actionData, "node-down|cluster-1|w1");
    EXPECT_EQ(toasts[6].title, "2 more alert(s) held back by the rate cap");
    // The summary points at w7, the first alert held back, so a click still leads to a real one.
    EXPECT_EQ(toasts[6].actionData, "node-down|cluster-1|w7");
    // The cap works in the engine. Although the seven toasts share one key, the centre itself
    // holds none of them back.
    EXPECT_TRUE(center.takeSuppressed().empty());
}

TEST_F(SwarmAlertsTest, CriticalToastStaysAndHistoryRecordsTheFiring) {
    auto alerts = engine({nodeDownRule(static_cast<int32_t>(Severity::Critical))});
    alerts->applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0);
    const auto toasts = center.takePending();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].level, 2);
    // A timeout of 0 goes with Critical, where the Warning toasts of the previous test had 8000 ms
    // and level 1.
    EXPECT_EQ(toasts[0].timeoutMs, 0);
    EXPECT_EQ(alerts->firingCount("cluster-1"), 1);
    EXPECT_EQ(alerts->firingCount("cluster-9"), 0);
    EXPECT_EQ(store.loadAlertState("cluster-1").size(), 1u);
}

TEST_F(SwarmAlertsTest, RestartWithAFiringAlertRehydratesAndDoesNotAnnounceAgain) {
    // The engine is a temporary that is gone at the end of this statement, so what the next one
    // knows about the alert can come only from the store.
    engine()->applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0);
    ASSERT_EQ(center.takePending().size(), 1u);

    CapturedLog log;
    auto restarted = engine();
    restarted->applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0 + 60 * kSec);
    EXPECT_EQ(log.count(spdlog::level::info, "Swarm: rehydrated 1 alert(s) for 'cluster-1'"), 1) << log.text();
    EXPECT_TRUE(center.takePending().empty());
    EXPECT_EQ(restarted->firingCount("cluster-1"), 1);
}

// Both snapshots carry the same clusterId, "docker-A". The stored alerts still stay apart because
// they are filed under the id passed to applyTransitions.
TEST_F(SwarmAlertsTest, TwoDefinitionsOfOneSwarmKeepTheirOwnStoredAlerts) {
    auto alerts = engine();
    alerts->applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0);
    alerts->applyTransitions("cluster-2", "Prod again", withDownNodes({"w1"}), nullptr, kT0);
    EXPECT_EQ(store.loadAlertState("cluster-1").size(), 1u);
    EXPECT_EQ(store.loadAlertState("cluster-2").size(), 1u);
    EXPECT_EQ(center.takePending().size(), 2u);
}

TEST_F(SwarmAlertsTest, SilencingAClusterKeepsOneClusterWideSilenceAndSurvivesARestart) {
    auto alerts = engine();
    alerts->addSilence("cluster-1", kT0, "app/*", kT0 + 900 * kSec, "silenced from the inbox", "", false);
    alerts->silenceCluster("cluster-1", kT0, kT0 + 3600 * kSec, "maintenance window (1h)");
    alerts->silenceCluster("cluster-1", kT0, kSilenceUntilResumed, "maintenance window (indefinite)");

    int64_t until = 0;
    EXPECT_TRUE(alerts->clusterSilenceUntil("cluster-1", kT0, &until));
    EXPECT_EQ(until, kSilenceUntilResumed);
    EXPECT_TRUE(alerts->isTargetSilenced("cluster-1", "app/web", kT0));
    EXPECT_FALSE(alerts->isTargetSilenced("cluster-1", "db/pg", kT0));
    EXPECT_FALSE(alerts->clusterSilenceUntil("cluster-2", kT0, &until));

    CapturedLog log;
    auto restarted = engine();
    restarted->applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0 + 10 * kSec);
    EXPECT_EQ(log.count(spdlog::level::info, "Swarm: restored 2 silence(s) for 'cluster-1'"), 1) << log.text();
    EXPECT_TRUE(center.takePending().empty());
    // A silenced alert is still tracked, with the reason noted; just its toast is withheld.
    EXPECT_EQ(restarted->instancesFor("cluster-1").begin()->second.suppressedBy, "silenced");

    restarted->resumeCluster("cluster-1", kT0 + 20 * kSec);
    EXPECT_FALSE(restarted->clusterSilenceUntil("cluster-1", kT0 + 20 * kSec));
    EXPECT_TRUE(restarted->isTargetSilenced("cluster-1", "app/web", kT0 + 20 * kSec));
    restarted->applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0 + 30 * kSec);
    EXPECT_EQ(center.takePending().size(), 1u);

    restarted->liftTargetSilence("cluster-1", "app/web", kT0 + 40 * kSec);
    EXPECT_TRUE(store.loadSilences("cluster-1", kT0 + 40 * kSec).empty());
}

TEST_F(SwarmAlertsTest, ExpiredSilenceIsDroppedEvenWithAlertsOff) {
    auto alerts = engine();
    alerts->addSilence("cluster-1", kT0, "", kT0 + 5 * kSec, "short", "", false);
    int64_t until = 0;
    EXPECT_TRUE(alerts->silencedUntil("cluster-1", "w1", kT0, &until));
    EXPECT_EQ(until, kT0 + 5 * kSec);

    alerts->alertsEnabled = false;
    // The silence ended at +5 s and this pass runs at +10 s. With alerts off, the down node
    // creates no instance, yet the pass must still cope with the old silence.
    alerts->applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0 + 10 * kSec);
    EXPECT_FALSE(alerts->silencedUntil("cluster-1", "w1", kT0 + 10 * kSec));
    EXPECT_TRUE(alerts->instancesFor("cluster-1").empty());
    EXPECT_TRUE(center.takePending().empty());
}

TEST_F(SwarmAlertsTest, AcknowledgeHoldsBackAnEscalation) {
    auto alerts = engine();
    alerts->applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0);
    center.takePending();
    alerts->acknowledge("cluster-1", "node-down|cluster-1|w1", kT0 + 5 * kSec);
    // An unknown key and an unknown cluster are both ignored, and neither disturbs the
    // acknowledgement made just before.
    alerts->acknowledge("cluster-1", "no-such|cluster-1|", kT0 + 5 * kSec);
    alerts->acknowledge("cluster-7", "node-down|cluster-1|w1", kT0 + 5 * kSec);

    std::vector<AlertRule> critical = {nodeDownRule(static_cast<int32_t>(Severity::Critical))};
    alerts->setRules(std::move(critical));
    // Shows that setRules really takes over the vector; a copy would leave the rule here.
    EXPECT_TRUE(critical.empty());
    alerts->applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0 + 10 * kSec);
    // Warning to Critical would normally be worth a new toast, but the acknowledgement carries
    // over to the raised severity and is kept in the store.
    EXPECT_TRUE(center.takePending().empty());
    EXPECT_TRUE(store.loadAlertState("cluster-1").at("node-down|cluster-1|w1").acked);
}

TEST_F(SwarmAlertsTest, ForgottenClusterStartsFromTheStoreAgain) {
    auto alerts = engine();
    alerts->applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0);
    // Clears memory and leaves the stored row, from which a later pass can pick the alert up
    // again.
    alerts->forgetCluster("cluster-1");
    EXPECT_TRUE(alerts->instancesFor("cluster-1").empty());
    EXPECT_EQ(store.loadAlertState("cluster-1").size(), 1u);
}

TEST(SwarmAlertsWithoutStore, WorksFromMemoryAndStartsWithTheSeededRules) {
    SwarmAlerts alerts(nullptr, nullptr);
    EXPECT_EQ(alerts.rules().size(), 15u);
    EXPECT_EQ(alerts.tuning.maxNotificationsPerMinute, 3);
    EXPECT_FALSE(alerts.webhooksEnabled);
    std::vector<AlertRule> rules = {nodeDownRule()};
    alerts.setRules(std::move(rules));
    alerts.applyTransitions("cluster-1", "Prod", withDownNodes({"w1"}), nullptr, kT0);
    EXPECT_EQ(alerts.firingCount("cluster-1"), 1);
    // There is no store to prune, so the point is simply that the call returns.
    alerts.pruneHistory(30, kT0);
}

} // namespace
} // namespace ovrin::swarm
