/*
 * Feeds hand-built snapshots to the alert engine and checks the alert each one raises. Every case
 * starts from the same healthy three-manager cluster and changes one thing in it, so the expected
 * rule can be traced to that change. The test sets the rules, applies the snapshot once, then
 * looks up the instance by rule id and checks its phase, summary and severity. Last it checks that
 * the notification centre has something pending.
 */
#include "app/platform/NotificationCenter.h"
#include "swarm/engine/SwarmAlerts.h"
#include "swarm/engine/SwarmRules.h"
#include "swarm/engine/SwarmStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ovrin::swarm {
namespace {

// A fixed evaluation time in ticks, so the outcome does not depend on the machine's clock.
constexpr int64_t kT0 = 1'700'000'000LL * kTicksPerSecond;

// The default engine version keeps the nodes alike; only a node given another one stands out as
// skewed. Only managers get a reachability, as workers take no part in the quorum.
SwarmNode node(const std::string& hostname, bool manager, const std::string& engine = "27.5.1") {
    SwarmNode n;
    n.id = "id-" + hostname;
    n.hostname = hostname;
    n.role = manager ? NodeRole::Manager : NodeRole::Worker;
    n.state = NodeState::Ready;
    n.availability = NodeAvailability::Active;
    n.isManager = manager;
    n.reachability = manager ? NodeReachability::Reachable : NodeReachability::Unknown;
    n.engineVersion = engine;
    return n;
}

// The healthy base: three reachable managers, the first of them leader. A frame that changes
// nothing here should raise none of the alerts in the table.
SwarmSnapshot threeManagers() {
    SwarmSnapshot s;
    s.clusterId = "docker-frames";
    s.status = SnapshotStatus::Ok;
    s.nodes = {node("m1", true), node("m2", true), node("m3", true)};
    s.nodes[0].leader = true;
    return s;
}

// Situations the test swarm cannot stage with one manager, as the collector would have recorded them.
struct Frame {
    const char* name;
    std::function<SwarmSnapshot()> snapshot;
    const char* ruleId;
    const char* summary;
    Severity severity;
};

// GoogleTest finds this by argument lookup and prints the name of a failing case; without it the
// parameter would be shown as raw bytes.
void PrintTo(const Frame& f, std::ostream* os) { *os << f.name; }

class SwarmAlertFramesTest : public ::testing::TestWithParam<Frame> {};

TEST_P(SwarmAlertFramesTest, SeededRulesAnnounceTheFrame) {
    const Frame& frame = GetParam();
    ovrin::test::TempDir dir{"ovrin-swarm-alert-frames"};
    SwarmStore store{(dir / "swarm.db").string()};
    NotificationCenter center;
    SwarmAlerts alerts(&center, &store);
    auto rules = seededAlertRules();
    // This rule is added by hand to the seeded ones and its severity is left at the default, which
    // the engine_skew case expects to be Warning.
    AlertRule skew;
    skew.id = "engine-skew";
    skew.name = "Engine skew";
    skew.condition = static_cast<int32_t>(ConditionKind::NodeEngineVersionSkew);
    rules.push_back(skew);
    // The snapshot is applied only once, so a rule that had to hold for some time would still be
    // waiting when the test looks.
    for (AlertRule& rule : rules) rule.forSec = 0;
    alerts.setRules(std::move(rules));

    const SwarmSnapshot snapshot = frame.snapshot();
    // There is no previous snapshot, so these alerts must follow from the one frame alone.
    alerts.applyTransitions("cluster-7", "Frames", snapshot, nullptr, kT0);

    const AlertInstance* found = nullptr;
    std::string seen;
    for (const auto& [fingerprint, instance] : alerts.instancesFor("cluster-7")) {
        // Collects all that was raised, so that a missing alert fails with a list of what came
        // instead.
        seen += "\n  " + instance.ruleId + ": " + instance.summary;
        if (instance.ruleId == frame.ruleId) found = &instance;
    }
    ASSERT_NE(found, nullptr) << seen;
    EXPECT_EQ(found->phase, static_cast<int32_t>(AlertPhase::Firing));
    EXPECT_EQ(found->summary, frame.summary);
    EXPECT_EQ(found->severity, static_cast<int32_t>(frame.severity));
    // Alerts raised together share a notification (grouped by severity); the frame is announced either way.
    EXPECT_FALSE(center.takePending().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SwarmAlertFramesTest,
    ::testing::Values(
        Frame{"quorum",
              [] {
                  // A majority of three managers is two. With two unreachable only one is left,
                  // hence "1/3".
                  SwarmSnapshot s = threeManagers();
                  s.nodes[1].reachability = NodeReachability::Unreachable;
                  s.nodes[2].reachability = NodeReachability::Unreachable;
                  return s;
              },
              "swarm.quorum_lost", "1/3 managers reachable \u2014 quorum lost", Severity::Critical},
        Frame{"no_leader",
              [] {
                  // All three stay reachable, so the quorum holds and only the missing leader is
                  // wrong.
                  SwarmSnapshot s = threeManagers();
                  s.nodes[0].leader = false;
                  return s;
              },
              "swarm.no_leader", "no leader among 3 manager(s)", Severity::Critical},
        Frame{"engine_skew",
              [] {
                  SwarmSnapshot s = threeManagers();
                  // Three nodes run 27.5.1 and one runs 24.0.7, so the version of the majority is
                  // taken as the cluster's and w1 is the odd one.
                  s.nodes.push_back(node("w1", false, "24.0.7"));
                  return s;
              },
              "engine-skew", "node w1 runs engine 24.0.7, cluster is on 27.5.1", Severity::Warning}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ovrin::swarm
