/*
 * Feeds hand-built SwarmSnapshot values to the functions that judge alert conditions and checks
 * the AlertCandidate lists they return. Cluster, node and service conditions have a function each,
 * and a rule selects the condition and its threshold. Many conditions can be read from one
 * snapshot; a vanished service needs the previous one too, and restarts, failure rates and waiting
 * times need the TaskObservations that observeTasks builds up over successive polls. Timeline
 * plays such polls on a simulated clock, so results do not depend on real time. The last test
 * holds ServiceTaskIndex against a plain walk over the tasks.
 */
#include "swarm/engine/SwarmConditions.h"

#include "swarm/engine/SwarmNodeTexts.h"
#include "swarm/engine/SwarmRules.h"

#include <gtest/gtest.h>

namespace ovrin::swarm {
namespace {

// The unit of the threshold depends on the condition: a share such as 0.9, a number of tasks, or
// seconds. Both grace switches are turned off so that candidates come out unsuppressed; tests
// about grace turn them on again.
AlertRule rule(ConditionKind kind, double threshold = 0.0, int32_t windowSec = 0) {
    AlertRule r;
    r.id = "r";
    r.name = "rule";
    r.condition = static_cast<int32_t>(kind);
    r.threshold = threshold;
    r.windowSec = windowSec;
    r.suppressDuringUpdate = false;
    r.suppressDuringNodeDrain = false;
    return r;
}

// A healthy node by default: ready, active and reachable. The id differs from the host name, so a
// result shows which of the two was used.
SwarmNode node(const std::string& host, bool manager = false,
               NodeReachability reach = NodeReachability::Reachable) {
    SwarmNode n;
    n.id = "id-" + host;
    n.hostname = host;
    n.isManager = manager;
    n.reachability = reach;
    n.state = NodeState::Ready;
    n.availability = NodeAvailability::Active;
    return n;
}

// The image is the one task() uses, so there is no image drift until a test changes one side.
SwarmService service(const std::string& id, const std::string& name, int32_t desired = 1,
                     const std::string& stack = "") {
    SwarmService s;
    s.id = id;
    s.name = name;
    s.stack = stack;
    s.desiredReplicas = desired;
    s.image = "img:1";
    return s;
}

// Tasks are tied to their service by id here; tests that need the match by name clear serviceId
// and fill in serviceName.
SwarmTask task(const std::string& id, const std::string& serviceId, TaskState state, const std::string& nodeName = "",
               TaskState desired = TaskState::Running) {
    SwarmTask t;
    t.id = id;
    t.serviceId = serviceId;
    t.currentState = state;
    t.desiredState = desired;
    t.nodeName = nodeName;
    t.image = "img:1";
    return t;
}

// Replica counts and draining nodes are derived from the same snapshot, so they cannot disagree
// with its tasks. The default inputs hold neither index nor memory: tasks are then found by
// walking the list, and conditions that need history yield nothing.
std::vector<AlertCandidate> services(const AlertRule& r, const SwarmSnapshot& s, const SwarmSnapshot* previous = nullptr,
                                     const ServiceMeasureInputs& inputs = {}, bool groupByNode = false) {
    return serviceCandidates(r, s, previous, countReplicasByService(s), drainingNodeNames(s), groupByNode, inputs);
}

// Keeps the order of the candidates, so comparing the result checks their order as well as their
// text.
std::vector<std::string> summaries(const std::vector<AlertCandidate>& candidates) {
    std::vector<std::string> out;
    for (const AlertCandidate& c : candidates) out.push_back(c.summary);
    return out;
}

TEST(SwarmNodeTexts, NameStatesAndAvailabilities) {
    EXPECT_EQ(nodeStateTitle(1), "Down");
    EXPECT_EQ(nodeStateTitle(2), "Ready");
    EXPECT_EQ(nodeStateTitle(3), "Disconnected");
    EXPECT_EQ(nodeStateTitle(0), "Unknown");
    // A number outside the known range gives the unknown text, as 0 does, so an unexpected value
    // still has something to show.
    EXPECT_EQ(nodeStateTitle(42), "Unknown");
    EXPECT_EQ(nodeAvailabilityName(1), "active");
    EXPECT_EQ(nodeAvailabilityName(2), "pause");
    EXPECT_EQ(nodeAvailabilityName(3), "drain");
    EXPECT_EQ(nodeAvailabilityName(-1), "unknown");
}

TEST(ClusterConditions, QuorumCountsReachableManagersAndReadsTheSwarmError) {
    const AlertRule quorum = rule(ConditionKind::ClusterQuorumLost);
    SwarmSnapshot s;
    EXPECT_TRUE(clusterCandidates(quorum, s).empty()) << "no node at all";
    // Two of three managers are a majority, so the quorum holds. Losing m3 as well leaves 1 of 3,
    // and the candidate's value is that number of reachable managers.
    s.nodes = {node("m1", true), node("m2", true, NodeReachability::Unreachable), node("m3", true)};
    EXPECT_TRUE(clusterCandidates(quorum, s).empty());
    s.nodes[2].reachability = NodeReachability::Unreachable;
    auto c = clusterCandidates(quorum, s);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].summary, "1/3 managers reachable \u2014 quorum lost");
    EXPECT_EQ(c[0].value, 1);
    // A cluster candidate concerns no single node or service, so its key and subject stay empty,
    // and the rule's own severity applies.
    EXPECT_TRUE(c[0].instanceKey.empty() && c[0].subject.empty() && !c[0].severityOverride);
    s.nodes[2].reachability = NodeReachability::Unknown;
    EXPECT_TRUE(clusterCandidates(quorum, s).empty()) << "unknown counts as reachable";
    // By the count the quorum still holds, with m3 unknown and m1 reachable. The error text alone
    // is enough to report the loss, and it becomes the summary.
    s.swarmError = "rpc error: the swarm does not have a leader";
    c = clusterCandidates(quorum, s);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].summary, s.swarmError);
    EXPECT_TRUE(clusterCandidates(rule(ConditionKind::NodeDown), s).empty()) << "not a cluster condition";
}

TEST(ClusterConditions, NoLeaderAmongManagers) {
    const AlertRule noLeader = rule(ConditionKind::ClusterNoLeader);
    SwarmSnapshot s;
    // The worker is left out of the count: four nodes, but three managers in the summary and the
    // value.
    s.nodes = {node("w1"), node("m1", true), node("m2", true), node("m3", true)};
    auto c = clusterCandidates(noLeader, s);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].summary, "no leader among 3 manager(s)");
    EXPECT_EQ(c[0].value, 3);
    s.nodes[2].leader = true;
    EXPECT_TRUE(clusterCandidates(noLeader, s).empty());
    // Without any manager in the list there is no one who could lead, so nothing is reported.
    s.nodes = {node("w1")};
    EXPECT_TRUE(clusterCandidates(noLeader, s).empty());
}

// threshold is a share from 0 to 1, while reservedPerNode is in billionths of a CPU: 1'500'000'000
// is one and a half CPUs.
struct CapacityCase {
    double threshold;
    int64_t reservedPerNode;
    const char* summary;  // empty: no candidate
};

class CapacityTest : public ::testing::TestWithParam<CapacityCase> {};

// Four active nodes with 2 CPUs each make 8. With 1.5 reserved on each, 6 of 8 are committed,
// which is 75%.
TEST_P(CapacityTest, ComparesTheCommittedShareOfSchedulableCpus) {
    const auto& c = GetParam();
    SwarmSnapshot s;
    for (int i = 0; i < 4; ++i) {
        SwarmNode n = node("n" + std::to_string(i));
        n.nanoCpus = 2'000'000'000;
        n.reservedNanoCpus = c.reservedPerNode;
        s.nodes.push_back(n);
    }
    SwarmNode drained = node("drained");
    drained.availability = NodeAvailability::Drain;
    // A drained node takes no new tasks, so its 64 CPUs must not count. If they did, 6 of 72 CPUs
    // would be about 8% and none of the expected candidates would appear.
    drained.nanoCpus = 64'000'000'000;
    s.nodes.push_back(drained);
    const auto candidates = clusterCandidates(rule(ConditionKind::ClusterCapacityCommitted, c.threshold), s);
    if (std::string(c.summary).empty()) {
        EXPECT_TRUE(candidates.empty()) << c.threshold;
    } else {
        ASSERT_EQ(candidates.size(), 1u) << c.threshold;
        EXPECT_EQ(candidates[0].summary, c.summary);
    }
}

// The threshold has to be exceeded: a share of 75% gives nothing at 0.75 but a candidate at 0.7.
// Percentages keep the decimals they need, so 1.875 of 2 CPUs reads 93.75% and 1.5 of 2 reads 75%.
INSTANTIATE_TEST_SUITE_P(ClusterConditions, CapacityTest, ::testing::Values(
    CapacityCase{0.9, 1'500'000'000, ""}, CapacityCase{0.75, 1'500'000'000, ""},
    CapacityCase{0.7, 1'500'000'000, "75% of schedulable CPU is committed"},
    CapacityCase{0.9, 1'875'000'000, "93.75% of schedulable CPU is committed"},
    CapacityCase{0.9, 2'000'000'000, "100% of schedulable CPU is committed"}));

TEST(ClusterConditions, MonitoringUnreachableMeasuresTimeSinceTheLastGoodPoll) {
    // This threshold is in seconds, whereas the pair passed along with the snapshot is in
    // milliseconds: the last good poll, then the current time.
    const AlertRule unreachable = rule(ConditionKind::CollectorUnreachable, 180);
    SwarmSnapshot last;
    last.status = SnapshotStatus::Ok;
    EXPECT_TRUE(clusterCandidates(unreachable, last, {1'000, 1'000'000}).empty()) << "a good poll is never unreachable";
    last.status = SnapshotStatus::Failed;
    EXPECT_TRUE(clusterCandidates(unreachable, last, {1'000, 180'999}).empty()) << "179.999 s";
    // 181'000 - 1'000 is exactly 180 s and already counts, so this limit is inclusive, unlike the
    // one for committed capacity. Without an error text in the snapshot a general sentence serves
    // as the summary.
    auto c = clusterCandidates(unreachable, last, {1'000, 181'000});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].value, 180);
    EXPECT_EQ(c[0].summary, "the cluster is not answering");
    last.error = "ssh: connection refused";
    // A last good poll at 0 is taken as an ordinary time, giving 3600 s.
    c = clusterCandidates(unreachable, last, {0, 3'600'000});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].summary, "ssh: connection refused");
    EXPECT_EQ(c[0].value, 3600);
    last.consecutiveFailures = 1000;
    EXPECT_TRUE(clusterCandidates(unreachable, last, {5'000, 6'000}).empty()) << "a failure count alone decides nothing";
}

TEST(NodeConditions, DownUnreachableDrainedAndEngineSkew) {
    SwarmSnapshot s;
    // Each node gets its own trouble, and w2 gets two: it is disconnected and also paused, so it
    // must turn up under both conditions.
    s.nodes = {node("m1", true), node("w1"), node("w2"), node("w3")};
    s.nodes[0].reachability = NodeReachability::Unreachable;
    s.nodes[1].state = NodeState::Down;
    s.nodes[2].state = NodeState::Disconnected;
    s.nodes[2].availability = NodeAvailability::Pause;
    s.nodes[3].availability = NodeAvailability::Drain;
    // Disconnected counts as down too; the summary tells the two states apart.
    EXPECT_EQ(summaries(nodeCandidates(rule(ConditionKind::NodeDown), s)),
              (std::vector<std::string>{"node w1 is Down", "node w2 is Disconnected"}));
    EXPECT_EQ(summaries(nodeCandidates(rule(ConditionKind::NodeUnreachableManager), s)),
              (std::vector<std::string>{"manager m1 is unreachable"}));
    // Paused nodes are reported along with drained ones, since neither is active.
    const auto drained = nodeCandidates(rule(ConditionKind::NodeDrained), s);
    EXPECT_EQ(summaries(drained), (std::vector<std::string>{"node w2 is pause", "node w3 is drain"}));
    EXPECT_EQ(drained[1].instanceKey, "w3");
    EXPECT_EQ(drained[1].subject, "w3");
    EXPECT_EQ(drained[1].value, 1.0);
    // Both the id and the host name of each such node are in the set, so a node can be looked up
    // by either. Paused nodes belong to it as well.
    EXPECT_EQ(drainingNodeNames(s), (std::set<std::string>{"id-w2", "id-w3", "w2", "w3"}));

    // The version most nodes run is taken as that of the cluster: two nodes on 24.0.7 against one
    // on 25.0.1. w3 has no version and is neither counted nor reported.
    const AlertRule skew = rule(ConditionKind::NodeEngineVersionSkew);
    s.nodes[0].engineVersion = "24.0.7";
    s.nodes[1].engineVersion = "24.0.7";
    s.nodes[2].engineVersion = "25.0.1";
    EXPECT_EQ(summaries(nodeCandidates(skew, s)),
              (std::vector<std::string>{"node w2 runs engine 25.0.1, cluster is on 24.0.7"}));
    s.nodes[1].engineVersion.clear();
    EXPECT_EQ(summaries(nodeCandidates(skew, s)),
              (std::vector<std::string>{"node w2 runs engine 25.0.1, cluster is on 24.0.7"}))
        << "a tie goes to the version that sorts first";
    EXPECT_TRUE(nodeCandidates(rule(ConditionKind::ClusterNoLeader), s).empty());
}

TEST(ServiceConditions, ReplicasAndUpdateStates) {
    SwarmSnapshot s;
    // web has two running tasks out of three wanted, as its failed one does not count. idle wants
    // none, so zero running tasks are no fault, and dead wants two but has no task at all.
    s.services = {service("s1", "web", 3, "shop"), service("s2", "idle", 0), service("s3", "dead", 2)};
    s.tasks = {task("t1", "s1", TaskState::Running), task("t2", "s1", TaskState::Running),
               task("t3", "s1", TaskState::Failed)};
    auto below = services(rule(ConditionKind::ServiceReplicasBelowDesired, 1.0), s);
    ASSERT_EQ(below.size(), 2u);
    EXPECT_EQ(below[0].instanceKey, "shop/web");
    EXPECT_EQ(below[0].summary, "web: 2/3 running");
    EXPECT_NEAR(below[0].value, 2.0 / 3.0, 1e-12);
    EXPECT_EQ(below[1].summary, "dead: 0/2 running");
    // The running share is compared with the threshold: 2/3 of web is not below 0.5, so only dead
    // with 0/2 is left.
    EXPECT_EQ(services(rule(ConditionKind::ServiceReplicasBelowDesired, 0.5), s).size(), 1u);
    EXPECT_EQ(summaries(services(rule(ConditionKind::ServiceNoRunningReplicas), s)),
              (std::vector<std::string>{"dead has no running replicas"}));

    s.services[0].updateState = UpdateState::Paused;
    s.services[0].updateMessage = "update paused due to failure or early termination of task t3";
    s.services[2].updateState = UpdateState::RollbackCompleted;
    const auto stuck = services(rule(ConditionKind::ServiceUpdateStuck), s);
    ASSERT_EQ(stuck.size(), 1u);
    EXPECT_EQ(stuck[0].summary,
              "web update is paused \u2014 update paused due to failure or early termination of task t3");
    // A paused update is raised to critical whatever severity the rule itself has.
    EXPECT_EQ(stuck[0].severityOverride, static_cast<int32_t>(Severity::Critical));
    // A completed rollback counts as a failed update, because the new version did not stay.
    const auto failed = services(rule(ConditionKind::ServiceUpdateFailed), s);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].summary, "dead update rolled back");
    // A service without a stack keeps the slash in its key, so the key always has the form
    // stack/name.
    EXPECT_EQ(failed[0].instanceKey, "/dead");
}

TEST(ServiceConditions, ImageDriftRejectedTasksAndVanishedServices) {
    SwarmSnapshot s;
    s.services = {service("s1", "web"), service("s2", "api")};
    s.tasks = {task("t1", "s1", TaskState::Running), task("t2", "s1", TaskState::Running),
               task("t3", "s1", TaskState::Shutdown), task("r1", "s2", TaskState::Rejected),
               task("r2", "s2", TaskState::Rejected)};
    // Two tasks carry the old image, but t3 is shut down, so only the running t2 counts as drift.
    s.tasks[1].image = "img:0";
    s.tasks[2].image = "img:0";
    s.tasks[3].error = "No such image: ovrin/nope:1";
    EXPECT_EQ(summaries(services(rule(ConditionKind::ServiceImageDrift), s)),
              (std::vector<std::string>{"web: 1 replica(s) not on img:1"}));
    // One drifted replica is not above a threshold of 1, so nothing is reported.
    EXPECT_TRUE(services(rule(ConditionKind::ServiceImageDrift, 1), s).empty());
    // Both rejected tasks are counted, while the reason comes from r1, the only one that has an
    // error text.
    EXPECT_EQ(summaries(services(rule(ConditionKind::TaskRejected, 1), s)),
              (std::vector<std::string>{"api: 2 task(s) rejected \u2014 No such image: ovrin/nope:1"}));
    EXPECT_TRUE(services(rule(ConditionKind::TaskRejected, 3), s).empty());

    SwarmSnapshot previous = s;
    // This service exists only in the earlier snapshot, which is what makes it missing. Its stack
    // is taken from there too, giving the key old/gone.
    previous.services.push_back(service("s9", "gone", 1, "old"));
    const auto missing = services(rule(ConditionKind::ServiceMissing), s, &previous);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].instanceKey, "old/gone");
    EXPECT_EQ(missing[0].summary, "gone no longer exists");
    EXPECT_TRUE(services(rule(ConditionKind::ServiceMissing), s).empty()) << "needs a previous snapshot";
}

TEST(ServiceConditions, GraceForUpdatesAndDrainsAndTheNodeLabel) {
    SwarmSnapshot s;
    s.nodes = {node("w1"), node("w2")};
    s.nodes[1].availability = NodeAvailability::Drain;
    s.services = {service("s1", "web", 2), service("s2", "api", 2)};
    // web has both tasks on w1. api has a shut down task on the draining w2 and, once changed
    // below, a pending one on w1 that is tied to it by name only.
    s.tasks = {task("a", "s1", TaskState::Running, "w1"), task("b", "s1", TaskState::Pending, "w1"),
               task("c", "s2", TaskState::Shutdown, "w2"), task("d", "s2", TaskState::Pending, "")};
    s.tasks[3].serviceId.clear();
    s.tasks[3].serviceName = "api";
    s.tasks[3].nodeName = "w1";
    s.services[0].updateState = UpdateState::Updating;
    s.services[0].updateStartedAt = "2024-05-01T12:00:00.123456789Z";
    AlertRule below = rule(ConditionKind::ServiceReplicasBelowDesired, 1.0);
    below.suppressDuringUpdate = true;
    below.suppressDuringNodeDrain = true;
    auto c = services(below, s, nullptr, {}, true);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(c[0].graceSuppressed);
    EXPECT_EQ(c[0].graceLabel, "update grace");
    // The start is in units of 100 ns since 1970: 1714564800 is 2024-05-01 12:00:00 UTC, and the
    // fraction of a second in the text is dropped.
    EXPECT_EQ(c[0].graceStart, int64_t{1714564800} * 10'000'000);
    EXPECT_EQ(c[0].subject, "w1");
    EXPECT_TRUE(c[1].graceSuppressed);
    EXPECT_EQ(c[1].graceLabel, "drain grace");
    // A drain leaves no record of when it began, so the candidate is suppressed without a start
    // time.
    EXPECT_FALSE(c[1].graceStart);
    EXPECT_EQ(c[1].subject, "") << "two nodes differ";
    EXPECT_EQ(serviceNodeLabel(s, s.services[0]), "w1");
    // The match on w2 comes from a task that is already shut down, so ended tasks count here as
    // well.
    EXPECT_TRUE(hasTaskOnNodes(s, s.services[1], {"w2"}));
    EXPECT_FALSE(hasTaskOnNodes(s, s.services[0], {"w2"}));
    EXPECT_FALSE(hasTaskOnNodes(s, s.services[1], {}));

    // An unreadable time does not lift the suppression; it only leaves the start unset.
    s.services[0].updateStartedAt = "yesterday at noon";
    AlertCandidate one;
    applyGraceCheck(one, below, s.services[0], s, drainingNodeNames(s));
    EXPECT_TRUE(one.graceSuppressed);
    EXPECT_FALSE(one.graceStart);
    // Month 13 is refused and not carried over into the next year.
    s.services[0].updateStartedAt = "2024-13-01T12:00:00Z";
    AlertCandidate badMonth;
    applyGraceCheck(badMonth, below, s.services[0], s, {});
    EXPECT_FALSE(badMonth.graceStart);

    // The update and the drain are still in the snapshot; with both switches off they no longer
    // suppress anything.
    below.suppressDuringUpdate = false;
    below.suppressDuringNodeDrain = false;
    for (const AlertCandidate& plain : services(below, s)) EXPECT_FALSE(plain.graceSuppressed);
    EXPECT_TRUE(services(rule(ConditionKind::ServiceUpdateStuck), s).empty());
}

// Two polls a cluster makes of a crash-looping api and a web service redeployed by force: each poll adds tasks.
struct Timeline {
    SwarmSnapshot snapshot;
    // Carried over from poll to poll. Endings and waiting times are worked out from it, because
    // the tasks made here have no timestamps of their own.
    TaskObservations memory;
    int64_t nowMs = 1'000'000;

    Timeline() {
        snapshot.services = {service("api", "api", 3), service("web", "web", 2, "shop")};
        // History from before monitoring began: docker keeps old slots' rows.
        for (int i = 0; i < 6; ++i) add("old-api-" + std::to_string(i), "api", TaskState::Failed);
        for (int i = 0; i < 6; ++i) add("old-web-" + std::to_string(i), "web", TaskState::Shutdown);
        add("web-1", "web", TaskState::Running);
        add("web-2", "web", TaskState::Running);
        // This first poll sets the baseline: tasks that had already ended when monitoring began
        // are remembered but not counted as new endings.
        observe();
    }
    // add() and set() change only the snapshot; observe() must follow before measure() can see a
    // new ending or a new wait.
    void add(const std::string& id, const std::string& serviceId, TaskState state) {
        snapshot.tasks.push_back(task(id, serviceId, state));
    }
    void set(const std::string& id, TaskState state) {
        for (SwarmTask& t : snapshot.tasks)
            if (t.id == id) t.currentState = state;
    }
    // Moves the clock on before recording, so whatever changed since the last poll is dated to the
    // new time.
    void observe(int64_t afterMs = 0) {
        nowMs += afterMs;
        observeTasks(memory, snapshot, nowMs, 3'600'000);
    }
    // The index is built anew for each measurement because the task list changes between polls. It
    // is a local passed by address, so it has to live until services() returns.
    std::vector<AlertCandidate> measure(const AlertRule& r) {
        const ServiceTaskIndex index(snapshot);
        return services(r, snapshot, nullptr, {&index, &memory, nowMs});
    }
};

TEST(ServiceConditions, RestartStormCountsTasksThatEndedOnTheirOwnWithinTheWindow) {
    const AlertRule storm = rule(ConditionKind::TaskRestartStorm, 5, 300);
    Timeline line;
    EXPECT_TRUE(line.measure(storm).empty()) << "history rows are not restarts";
    // Each round shuts down the two running web tasks and adds two: web-1 and web-2 give way to
    // web-3 and web-4, then those to web-5 and web-6. Tasks that end as Shutdown were stopped on
    // request and must not count as restarts.
    for (int round = 0; round < 2; ++round) {  // two forced redeploys of web
        line.set("web-" + std::to_string(2 * round + 1), TaskState::Shutdown);
        line.set("web-" + std::to_string(2 * round + 2), TaskState::Shutdown);
        line.add("web-" + std::to_string(2 * round + 3), "web", TaskState::Running);
        line.add("web-" + std::to_string(2 * round + 4), "web", TaskState::Running);
        line.observe(10'000);
    }
    for (int i = 0; i < 4; ++i) {
        line.add("api-" + std::to_string(i), "api", TaskState::Failed);
        line.observe(10'000);
    }
    EXPECT_TRUE(line.measure(storm).empty()) << "four restarts";
    line.add("api-4", "api", TaskState::Failed);
    // A starting task is no ending, so the count stays at five. Five reaches the threshold of 5,
    // so this limit is inclusive.
    line.add("api-5", "api", TaskState::Starting);
    line.observe(10'000);
    auto c = line.measure(storm);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].instanceKey, "/api");
    EXPECT_EQ(c[0].summary, "api: 5 task(s) restarting");
    // api-0 was seen to fail at 1'030 s and the clock now stands at 1'330 s. At exactly 300 s it
    // is already outside the window, which leaves four failures.
    line.observe(260'000);
    EXPECT_TRUE(line.measure(storm).empty()) << "the first failures left the window";
    EXPECT_TRUE(services(storm, line.snapshot).empty()) << "no memory, no measurement";
}

TEST(ServiceConditions, FailureRateIsTheFailedShareOfTasksThatEnded) {
    const AlertRule rate = rule(ConditionKind::ServiceTaskFailureRate, 0.25, 300);
    Timeline line;
    // Shut down tasks count among those that ended, but not as failures. web therefore has 1
    // failure in 3 endings, about 0.33, which is above 0.25.
    line.set("web-1", TaskState::Shutdown);
    line.set("web-2", TaskState::Shutdown);
    line.add("web-3", "web", TaskState::Failed);
    line.add("api-1", "api", TaskState::Failed);
    line.observe(5'000);
    auto c = line.measure(rate);
    ASSERT_EQ(c.size(), 2u) << "web: 1 of 3 ended tasks failed, api: 1 of 1";
    EXPECT_EQ(c[0].instanceKey, "/api");
    EXPECT_EQ(c[0].summary, "api: 1 task failure(s)");
    EXPECT_EQ(c[0].value, 1);
    // 0.33 is below 0.34, so web drops out and only api with 1 of 1 remains.
    c = line.measure(rule(ConditionKind::ServiceTaskFailureRate, 0.34, 300));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].instanceKey, "/api");
    line.set("web-3", TaskState::Running);  // a status that went back does not undo the ending
    // The completed task makes it 1 failure in 4 endings, exactly 0.25. The share must exceed the
    // threshold, so web is no longer reported.
    line.add("web-4", "web", TaskState::Complete);
    line.observe(5'000);
    c = line.measure(rate);
    ASSERT_EQ(c.size(), 1u) << "web: 1 failed of 4 ended is not above a quarter";
    EXPECT_EQ(c[0].instanceKey, "/api");
    line.observe(300'000);
    EXPECT_TRUE(line.measure(rate).empty()) << "the window moved past every ending";
}

TEST(ServiceConditions, StuckPendingMeasuresHowLongTasksHaveBeenWaiting) {
    const AlertRule pending = rule(ConditionKind::TaskStuckPending, 300);
    Timeline line;
    line.add("p1", "web", TaskState::Pending);
    line.observe(1'000);
    // Assigned counts as waiting just like Pending. At the first measurement p1 has waited 200 s
    // and p2 has only just been seen, so neither has reached 300 s.
    line.add("p2", "web", TaskState::Assigned);
    line.observe(200'000);
    EXPECT_TRUE(line.measure(pending).empty());
    // p1 has now waited exactly 300 s, which is enough, and p2 only 100 s. Another 200 s later p2
    // gets there as well and the value becomes 2.
    line.observe(100'000);
    auto c = line.measure(pending);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].summary, "web: 1 task(s) stuck pending");
    line.observe(200'000);
    c = line.measure(pending);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].value, 2);
    // Running for one poll ends the wait of p1, so going back to Pending starts again from zero.
    // p2 has been waiting for 302 s and is the one still counted.
    line.set("p1", TaskState::Running);
    line.observe(1'000);
    line.set("p1", TaskState::Pending);
    line.observe(1'000);
    c = line.measure(pending);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].value, 1) << "waiting again starts a new wait";
    EXPECT_TRUE(services(pending, line.snapshot).empty()) << "no memory, no measurement";
}

// A poll that lists no tasks must not make the memory forget them. Otherwise the six old failed
// rows of api could pass for new endings when they come back, and with a threshold of 1 a single
// one would show.
TEST(ServiceConditions, AnEmptyTaskListDoesNotTurnHistoryIntoNewEndings) {
    const AlertRule storm = rule(ConditionKind::TaskRestartStorm, 1, 300);
    Timeline line;
    const auto tasks = line.snapshot.tasks;
    line.snapshot.tasks.clear();
    line.observe(1'000);
    line.snapshot.tasks = tasks;
    line.observe(1'000);
    EXPECT_TRUE(line.measure(storm).empty());
}

TEST(ServiceConditions, TheIndexGivesTheSameCandidatesAsTheWalk) {
    SwarmSnapshot s;
    s.nodes = {node("w1"), node("w2")};
    s.nodes[1].availability = NodeAvailability::Drain;
    for (int i = 0; i < 40; ++i) s.services.push_back(service("s" + std::to_string(i), "svc" + std::to_string(i), 3));
    // Service ids run from s0 to s40 but only s0 to s39 exist, so some tasks belong to no service.
    // States cycle through 16 values, and every third task sits on the draining w2.
    for (int i = 0; i < 400; ++i) {
        SwarmTask t = task("t" + std::to_string(i), "s" + std::to_string(i % 41),
                           static_cast<TaskState>(i % 16), i % 3 ? "w1" : "w2");
        // Every seventh task has a service name and no id, so the index has to match by name as
        // well.
        if (i % 7 == 0) {
            t.serviceName = "svc" + std::to_string(i % 40);
            t.serviceId.clear();
        }
        t.image = i % 5 ? "img:1" : "img:2";
        s.tasks.push_back(t);
    }
    const ServiceTaskIndex index(s);
    for (size_t i = 0; i < s.services.size(); ++i) {
        size_t walked = 0;
        for (const SwarmTask& t : s.tasks)
            walked += (t.serviceId == s.services[i].id) || (t.serviceName == s.services[i].name);
        EXPECT_EQ(index.tasksOf(i).size(), walked) << i;
    }
    // Taken by value because the drain switch is changed for the test. Rules of other scopes are
    // skipped, since serviceCandidates does not handle them.
    for (AlertRule seeded : seededAlertRules()) {
        if (conditionScopeOf(seeded.condition) != ConditionScope::Service) continue;
        seeded.suppressDuringNodeDrain = true;
        // Both calls pass no memory, so the index is the only difference between them.
        const auto fast = services(seeded, s, nullptr, {&index, nullptr, 0}, true);
        const auto slow = services(seeded, s, nullptr, {}, true);
        // Has to stop the test on a mismatch, as the loop below uses the same position in both
        // lists.
        ASSERT_EQ(fast.size(), slow.size()) << seeded.id;
        for (size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].summary, slow[i].summary);
            EXPECT_EQ(fast[i].subject, slow[i].subject);
            EXPECT_EQ(fast[i].graceLabel, slow[i].graceLabel);
            // These services have no stack, so a key looks like "/svc12"; dropping the first four
            // characters leaves 12, the position in the list.
            const SwarmService& of = s.services[std::stoul(fast[i].instanceKey.substr(4))];
            AlertCandidate walked;
            // The versions that work without an index must agree with the indexed candidates too,
            // both on the grace label and on the node named as subject.
            applyGraceCheck(walked, seeded, of, s, drainingNodeNames(s));
            EXPECT_EQ(walked.graceLabel, fast[i].graceLabel) << fast[i].instanceKey;
            EXPECT_EQ(serviceNodeLabel(s, of), fast[i].subject) << fast[i].instanceKey;
        }
    }
}

} // namespace
} // namespace ovrin::swarm
