/*
 * Feeds hand-built swarm snapshots and a made-up clock to the alert evaluation and checks which
 * notifications come out and which state each alert is left in. Evaluator carries instances and
 * recent send times from one run to the next, so the order of runs and their rising times are what
 * drive an alert from pending to firing to resolved. Around that life cycle the tests cover
 * silences, grouping, the rate cap and polls that failed. No test waits or reads the real time.
 */
#include "swarm/engine/SwarmEvaluation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin::swarm {
namespace {

constexpr int64_t kSec = kTicksPerSecond;
// A fixed start time in ticks. Every other time is an offset from it, multiplied by kSec to turn
// seconds into ticks.
constexpr int64_t kT0 = 1'700'000'000LL * kSec;
constexpr int32_t kWarning = static_cast<int32_t>(Severity::Warning);
constexpr int32_t kCritical = static_cast<int32_t>(Severity::Critical);
constexpr int32_t kFiring = static_cast<int32_t>(AlertPhase::Firing);
constexpr int32_t kFired = static_cast<int32_t>(AlertNotificationKind::Fired);
constexpr int32_t kResolvedKind = static_cast<int32_t>(AlertNotificationKind::Resolved);
constexpr int32_t kEscalated = static_cast<int32_t>(AlertNotificationKind::Escalated);

AlertRule nodeDownRule(std::string id = "node-down", int32_t forSec = 0, int32_t resolveAfterSec = 0) {
    AlertRule rule;
    rule.id = std::move(id);
    // Reads rule.id and not id, which was moved from on the line above.
    rule.name = rule.id;
    rule.condition = static_cast<int32_t>(ConditionKind::NodeDown);
    rule.forSec = forSec;
    rule.resolveAfterSec = resolveAfterSec;
    return rule;
}

AlertRule quorumRule() {
    AlertRule rule;
    rule.id = "quorum";
    rule.condition = static_cast<int32_t>(ConditionKind::ClusterQuorumLost);
    rule.severity = kCritical;
    return rule;
}

SwarmNode node(std::string hostname, NodeState state) {
    SwarmNode n;
    // Has to come before the next line, which moves hostname away.
    n.id = "id-" + hostname;
    n.hostname = std::move(hostname);
    n.state = state;
    n.availability = NodeAvailability::Active;
    return n;
}

// A swarm with the given nodes down and one healthy node, m0.
SwarmSnapshot withDownNodes(const std::vector<std::string>& down, std::string clusterId = "docker-A") {
    SwarmSnapshot s;
    s.clusterId = std::move(clusterId);
    s.status = SnapshotStatus::Ok;
    s.nodes.push_back(node("m0", NodeState::Ready));
    for (const std::string& hostname : down) s.nodes.push_back(node(hostname, NodeState::Down));
    return s;
}

// Three managers, two of them unreachable.
SwarmSnapshot quorumLost() {
    SwarmSnapshot s;
    s.clusterId = "docker-A";
    s.status = SnapshotStatus::Ok;
    for (int i = 0; i < 3; ++i) {
        SwarmNode n = node("m" + std::to_string(i), NodeState::Ready);
        n.isManager = true;
        // One reachable manager out of three is below the majority of two, so quorum is lost.
        n.leader = i == 0;
        n.reachability = i == 0 ? NodeReachability::Reachable : NodeReachability::Unreachable;
        s.nodes.push_back(n);
    }
    return s;
}

// Keeps the state between evaluations the way the alert engine does.
struct Evaluator {
    std::string clusterDefId = "cluster-1";
    std::vector<AlertRule> rules;
    std::vector<Silence> silences;
    // The third value caps messages per minute, and 60 is high enough to stay out of the way. The
    // last is the grouping, where 2 is what parseAlertGroupBy returns for "none", so each alert
    // gets its own message.
    AlertTuning tuning{900, 300, 60, 2};
    // Keyed by fingerprint. Tests may edit an entry between runs, for example to acknowledge it.
    std::map<std::string, AlertInstance> instances;
    // Send times in ticks, which the rate cap counts.
    std::vector<int64_t> recent;

    std::vector<AlertNotification> run(const SwarmSnapshot& snapshot, int64_t now,
                                       EvaluationScope scope = EvaluationScope::AllRules) {
        EvaluationResult r = evaluateAlerts(clusterDefId, snapshot, nullptr, rules, silences, instances, now,
                                            tuning, recent, EvaluationContext{scope});
        // The returned state replaces the old one completely, so an instance missing from the
        // result is gone for the next run.
        instances = std::move(r.instances);
        recent = std::move(r.recentNotifications);
        // The explicit move is needed because a member of a local is not moved by a plain return.
        return std::move(r.notifications);
    }
    // For tests with exactly one alert. The reference points into the map that run() replaces, so
    // call this again after each run instead of keeping it.
    const AlertInstance& only() const {
        EXPECT_EQ(instances.size(), 1u);
        return instances.begin()->second;
    }
};

// An empty rule id or target leaves that side unrestricted, so silence("", "", until) covers the
// whole cluster. until is in ticks, and suppressResolved extends the silence to resolution
// messages.
Silence silence(std::string ruleId, std::string target, int64_t until, bool suppressResolved = false) {
    Silence s;
    s.ruleId = std::move(ruleId);
    s.targetGlob = std::move(target);
    s.until = until;
    s.suppressResolved = suppressResolved;
    return s;
}

// The fingerprint is rule, cluster definition and target joined by bars. A cluster-wide alert has
// an empty target and so ends in a bar.
TEST(AlertFingerprint, IsKeyedByTheClusterDefinitionNotBySwarmId) {
    EXPECT_EQ(alertFingerprint("quorum", "cluster-3", ""), "quorum|cluster-3|");
    EXPECT_EQ(alertFingerprint("r", "replay", "app/web"), "r|replay|app/web");

    // A swarm that was re-initialised reports a new Docker id: its alerts are the same alerts.
    Evaluator e;
    e.rules = {nodeDownRule()};
    ASSERT_EQ(e.run(withDownNodes({"w1"}, "docker-A"), kT0).size(), 1u);
    // If the Docker id were part of the key, this run would create a second alert and announce w1
    // again. The instance is kept and just takes over the new clusterId.
    EXPECT_TRUE(e.run(withDownNodes({"w1"}, "docker-B"), kT0 + 10 * kSec).empty());
    EXPECT_EQ(e.only().fingerprint, "node-down|cluster-1|w1");
    EXPECT_EQ(e.only().clusterId, "docker-B");

    // Two definitions watching one swarm keep separate instances.
    Evaluator other;
    other.clusterDefId = "cluster-2";
    other.rules = e.rules;
    other.run(withDownNodes({"w1"}, "docker-B"), kT0);
    EXPECT_NE(other.only().fingerprint, e.only().fingerprint);
}

struct DwellCase {
    const char* name;
    int32_t forSec;
    int64_t firesAtSec;  // first poll (every 10 s) that announces
};
class DwellTest : public ::testing::TestWithParam<DwellCase> {};

TEST_P(DwellTest, PendingUntilTheConditionHeldForTheRulesTime) {
    const auto& c = GetParam();
    Evaluator e;
    e.rules = {nodeDownRule("node-down", c.forSec)};
    // Polls every 10 s up to the expected one. With a dwell of 25 s, the poll at 20 s is still too
    // early and the one at 30 s is the first to fire, so firedAt is 30 s after activeSince.
    for (int64_t t = 0; t <= c.firesAtSec; t += 10) {
        const auto sent = e.run(withDownNodes({"w1"}), kT0 + t * kSec);
        if (t < c.firesAtSec) {
            EXPECT_TRUE(sent.empty()) << c.name << " at " << t;
            EXPECT_EQ(alertPhaseName(e.only().phase), "pending") << c.name;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].kind, kFired);
        EXPECT_EQ(sent[0].title, "node w1 is Down");
        EXPECT_EQ(sent[0].clusterId, "docker-A");
        EXPECT_EQ(e.only().phase, kFiring);
        EXPECT_EQ(e.only().firedAt, kT0 + t * kSec);
        EXPECT_EQ(e.only().activeSince, kT0);
    }
    // Still firing: nothing more.
    EXPECT_TRUE(e.run(withDownNodes({"w1"}), kT0 + (c.firesAtSec + 10) * kSec).empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Evaluation, DwellTest, ::testing::Values(
    DwellCase{"no dwell", 0, 0},
    DwellCase{"a minute", 60, 60},
    DwellCase{"not a multiple of the poll", 25, 30}));

TEST(Evaluation, PendingThatClearsGoesInactiveThenLeaves) {
    Evaluator e;
    e.rules = {nodeDownRule("node-down", 60)};
    e.run(withDownNodes({"w1"}), kT0);
    EXPECT_TRUE(e.run(withDownNodes({}), kT0 + 10 * kSec).empty());
    EXPECT_EQ(alertPhaseName(e.only().phase), "inactive");
    // An alert that never fired is kept as inactive for one pass and dropped on the next, with no
    // message either time.
    e.run(withDownNodes({}), kT0 + 20 * kSec);
    EXPECT_TRUE(e.instances.empty());
}

TEST(Evaluation, FlappingWithinResolveTimeSendsNothingAndStayingAwayResolvesOnce) {
    Evaluator e;
    e.rules = {nodeDownRule("node-down", 0, 60)};
    // Fires at 0 s, clears at 10 s and is back at 20 s. That gap is shorter than the 60 s resolve
    // time, so the alert returns to firing without a second announcement.
    ASSERT_EQ(e.run(withDownNodes({"w1"}), kT0).size(), 1u);
    EXPECT_TRUE(e.run(withDownNodes({}), kT0 + 10 * kSec).empty());
    EXPECT_EQ(alertPhaseName(e.only().phase), "resolving");
    EXPECT_TRUE(e.run(withDownNodes({"w1"}), kT0 + 20 * kSec).empty());
    EXPECT_EQ(e.only().phase, kFiring);

    EXPECT_TRUE(e.run(withDownNodes({}), kT0 + 30 * kSec).empty());
    // The resolve timer restarted at 30 s, so only 50 s have passed here. Had it kept counting
    // from the first clearing at 10 s, 70 s would have passed and the alert would resolve too
    // early.
    EXPECT_TRUE(e.run(withDownNodes({}), kT0 + 80 * kSec).empty());
    const auto sent = e.run(withDownNodes({}), kT0 + 90 * kSec);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, kResolvedKind);
    EXPECT_EQ(sent[0].title, "node w1 is Down");
    EXPECT_EQ(sent[0].body, "resolved");
    EXPECT_EQ(alertPhaseName(e.only().phase), "resolved");
    EXPECT_EQ(e.only().resolvedAt, kT0 + 90 * kSec);
    // Cleared on resolution. The resolved instance then stays for one more pass before it is
    // removed.
    EXPECT_FALSE(e.only().notified);
    e.run(withDownNodes({}), kT0 + 100 * kSec);
    EXPECT_TRUE(e.instances.empty());
}

TEST(Evaluation, EscalatesOnlyOnARiseAfterTheFirstAnnouncement) {
    Evaluator e;
    e.rules = {nodeDownRule()};
    ASSERT_EQ(e.run(withDownNodes({"w1"}), kT0).size(), 1u);

    e.rules[0].severity = kCritical;
    auto sent = e.run(withDownNodes({"w1"}), kT0 + 10 * kSec);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, kEscalated);
    EXPECT_EQ(sent[0].severity, kCritical);

    // Lowering the severity is silent; the alert keeps firing.
    e.rules[0].severity = kWarning;
    EXPECT_TRUE(e.run(withDownNodes({"w1"}), kT0 + 20 * kSec).empty());

    // Acknowledged: a rise says nothing.
    e.instances.begin()->second.acked = true;
    e.rules[0].severity = kCritical;
    EXPECT_TRUE(e.run(withDownNodes({"w1"}), kT0 + 30 * kSec).empty());
    // suppressedBy tells that the acknowledgement held the message back, which an empty result
    // alone would not show.
    EXPECT_EQ(e.only().suppressedBy, "acked");
}

// Disabling a rule removes its alerts at once, even though the node is still down. No resolution
// is sent, since nothing was actually resolved.
TEST(Evaluation, DisabledRuleDropsItsInstancesWithoutAResolution) {
    Evaluator e;
    e.rules = {nodeDownRule()};
    e.run(withDownNodes({"w1"}), kT0);
    e.rules[0].enabled = false;
    EXPECT_TRUE(e.run(withDownNodes({"w1"}), kT0 + 10 * kSec).empty());
    EXPECT_TRUE(e.instances.empty());
}

struct SilenceCase {
    const char* name;
    Silence silence;
    bool announced;
};
class SilenceTest : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(SilenceTest, HoldsBackWhatItCovers) {
    const auto& c = GetParam();
    Evaluator e;
    e.rules = {nodeDownRule()};
    e.silences = {c.silence};
    const auto sent = e.run(withDownNodes({"w1"}), kT0);
    EXPECT_EQ(sent.size(), c.announced ? 1u : 0u) << c.name;
    EXPECT_EQ(e.only().suppressedBy, c.announced ? "" : "silenced") << c.name;
    // notified stays false for a silenced alert, which is what allows it to be announced later.
    EXPECT_EQ(e.only().notified, c.announced) << c.name;
}

// Targets are globs: "w?" covers w1 and "m*" does not. The end time is exclusive, so a silence
// whose until equals the current time no longer holds anything back.
INSTANTIATE_TEST_SUITE_P(Evaluation, SilenceTest, ::testing::Values(
    SilenceCase{"cluster-wide", silence("", "", kT0 + 3600 * kSec), false},
    SilenceCase{"this rule", silence("node-down", "", kT0 + 3600 * kSec), false},
    SilenceCase{"another rule", silence("other", "", kT0 + 3600 * kSec), true},
    SilenceCase{"matching target", silence("", "w?", kT0 + 3600 * kSec), false},
    SilenceCase{"other target", silence("", "m*", kT0 + 3600 * kSec), true},
    SilenceCase{"ends now", silence("", "", kT0), true},
    SilenceCase{"until resumed", silence("", "", kSilenceUntilResumed), false}));

TEST(Evaluation, SilencedAlertIsAnnouncedOnceTheSilenceEnds) {
    Evaluator e;
    e.rules = {nodeDownRule()};
    // The silence ends at 15 s, between two polls. The runs at 0 s and 10 s are quiet, and the one
    // at 20 s sends the delayed announcement as an ordinary Fired message.
    e.silences = {silence("", "w1", kT0 + 15 * kSec)};
    EXPECT_TRUE(e.run(withDownNodes({"w1"}), kT0).empty());
    EXPECT_TRUE(e.run(withDownNodes({"w1"}), kT0 + 10 * kSec).empty());
    const auto sent = e.run(withDownNodes({"w1"}), kT0 + 20 * kSec);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, kFired);
}

TEST(Evaluation, QuorumLossIsNeverSilencedButItsResolutionCanBe) {
    Evaluator e;
    e.rules = {quorumRule()};
    // Covers every rule and target without an end and also holds resolutions, so it would stop the
    // quorum alert if that condition were not exempt.
    e.silences = {silence("", "", kSilenceUntilResumed, true)};
    auto sent = e.run(quorumLost(), kT0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].title, "1/3 managers reachable \u2014 quorum lost");
    EXPECT_EQ(sent[0].severity, kCritical);
    EXPECT_EQ(e.only().fingerprint, "quorum|cluster-1|");

    // The exemption covers the loss, not the recovery: the alert does reach resolved, but its
    // message is held back.
    EXPECT_TRUE(e.run(withDownNodes({}), kT0 + 10 * kSec).empty());
    EXPECT_EQ(e.only().suppressedBy, "silenced");
    EXPECT_EQ(alertPhaseName(e.only().phase), "resolved");
}

TEST(Evaluation, FindSilencePrefersALaterOneThatAlsoHoldsResolutions) {
    const std::vector<Silence> silences = {silence("", "", kT0 + kSec), silence("", "w*", kT0 + kSec, true),
                                           silence("", "", kT0 + 2 * kSec, true)};
    // All three silences cover w1 at this moment. The second wins over the first because it also
    // holds resolutions, and it is kept over the third, which holds them too and ends later. So
    // list order decides between equals, not the end time.
    const auto found = findSilence(silences, nodeDownRule(), "w1", kT0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->targetGlob, "w*");
    // One second on, the first two have just ended and the third is left. At two seconds that one
    // has ended as well, and nothing is found.
    const auto later = findSilence(silences, nodeDownRule(), "w1", kT0 + kSec);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->until, kT0 + 2 * kSec);
    EXPECT_FALSE(findSilence(silences, nodeDownRule(), "w1", kT0 + 2 * kSec));
}

TEST(Evaluation, GroupsBySeverityWithCriticalAfterWarning) {
    Evaluator e;
    e.tuning.groupBy = parseAlertGroupBy("severity");
    AlertRule critical = nodeDownRule("db-down");
    critical.targetGlob = "db*";
    critical.severity = kCritical;
    AlertRule warning = nodeDownRule("worker-down");
    warning.targetGlob = "w*";
    e.rules = {critical, warning};
    // The two globs split the nodes: db1 goes to the critical rule and the three w nodes to the
    // warning rule, while m0 is healthy.
    const auto sent = e.run(withDownNodes({"w1", "db1", "w2", "w3"}), kT0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].title, "3 warning alert(s)");
    EXPECT_EQ(sent[0].body, "w1, w2, w3");
    EXPECT_EQ(sent[0].fingerprints.size(), 3u);
    // A group of one keeps the alert's own title and has no body; the counted title and the list
    // of targets are for groups of several.
    EXPECT_EQ(sent[1].title, "node db1 is Down");
    EXPECT_EQ(sent[1].severity, kCritical);
    EXPECT_EQ(sent[1].body, "");
}

TEST(Evaluation, GroupsBySeverityAndNodeSubject) {
    Evaluator e;
    e.tuning.groupBy = parseAlertGroupBy("severity_node");
    e.rules = {nodeDownRule()};
    // The nodes go in as w2, w1 and the messages come out as w1, w2, so the order does not depend
    // on the snapshot.
    const auto sent = e.run(withDownNodes({"w2", "w1"}), kT0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].title, "node w1 is Down");
    EXPECT_EQ(sent[1].title, "node w2 is Down");
}

TEST(Evaluation, RateCapSendsSixAndFoldsTheRestIntoOneNotice) {
    Evaluator e;
    // A cap of 6 with grouping off: eight nodes down give six separate messages and one notice for
    // the remaining two, seven in total.
    e.tuning = AlertTuning{900, 300, 6, parseAlertGroupBy("none")};
    e.rules = {nodeDownRule()};
    const std::vector<std::string> down = {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"};
    const auto sent = e.run(withDownNodes(down), kT0);
    ASSERT_EQ(sent.size(), 7u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sent[i].title, "node " + down[i] + " is Down");
    EXPECT_EQ(sent[6].title, "2 more alert(s) held back by the rate cap");
    EXPECT_EQ(sent[6].kind, kFired);
    EXPECT_EQ(sent[6].severity, kWarning);
    EXPECT_EQ(sent[6].fingerprints,
              (std::vector<std::string>{"node-down|cluster-1|w7", "node-down|cluster-1|w8"}));
    // The notice is recorded as well, so it takes up room in the following minute although it was
    // itself sent beyond the cap.
    EXPECT_EQ(e.recent.size(), 7u);
    EXPECT_EQ(e.instances.at("node-down|cluster-1|w8").suppressedBy, "rate cap");
    // Folded alerts count as notified because the notice carries their fingerprints. If this were
    // false, the next pass would announce them again.
    EXPECT_TRUE(e.instances.at("node-down|cluster-1|w8").notified);

    // Held back means folded, not postponed: the next pass sends nothing.
    EXPECT_TRUE(e.run(withDownNodes(down), kT0 + 10 * kSec).empty());
}

TEST(Evaluation, RateCapCountsTheLastMinuteOnly) {
    Evaluator e;
    e.tuning = AlertTuning{900, 300, 6, 2};
    e.rules = {nodeDownRule()};
    // Seven earlier sends. The one exactly 60 s old has left the window, and the other six already
    // fill the cap, so even a single new alert is folded into a notice.
    e.recent = {kT0 - 60 * kSec, kT0 - 59 * kSec, kT0 - 50 * kSec, kT0 - 40 * kSec, kT0 - 30 * kSec,
                kT0 - 20 * kSec, kT0 - 10 * kSec};
    const auto sent = e.run(withDownNodes({"w1"}), kT0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].title, "1 more alert(s) held back by the rate cap");
    // Six remaining times plus the new notice make seven; eight would mean that the oldest was
    // kept.
    EXPECT_EQ(e.recent.size(), 7u);  // the one a minute old left the window
}

TEST(Evaluation, FailedPollMeasuresClusterRulesAndCarriesTheRest) {
    Evaluator e;
    e.rules = {nodeDownRule("node-down", 0, 0), quorumRule()};
    e.run(withDownNodes({"w1"}), kT0);
    // A copy, because the next run replaces the map.
    const AlertInstance before = e.instances.at("node-down|cluster-1|w1");

    SwarmSnapshot failed = quorumLost();
    failed.status = SnapshotStatus::Failed;
    // This snapshot does not contain w1, so measuring the node rule against it would make the
    // alert look cleared. The narrower scope evaluates the quorum rule and carries the node alert
    // over with its phase and phaseSince untouched.
    const auto sent = e.run(failed, kT0 + 10 * kSec, EvaluationScope::ClusterRulesOnly);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fingerprints.front(), "quorum|cluster-1|");
    EXPECT_EQ(e.instances.at("node-down|cluster-1|w1").phase, before.phase);
    EXPECT_EQ(e.instances.at("node-down|cluster-1|w1").phaseSince, before.phaseSince);
}

TEST(Evaluation, Names) {
    EXPECT_EQ(alertGroupTitle(0, 2), "2 info alert(s)");
    // Out-of-range severities and phases give "unknown" instead of failing.
    EXPECT_EQ(alertGroupTitle(7, 2), "2 unknown alert(s)");
    EXPECT_EQ(alertPhaseName(9), "unknown");
    EXPECT_EQ(parseAlertGroupBy("none"), 2);
    // Matching is case-sensitive, and an unrecognised name falls back to 0.
    EXPECT_EQ(parseAlertGroupBy("None"), 0);
}

} // namespace
} // namespace ovrin::swarm
