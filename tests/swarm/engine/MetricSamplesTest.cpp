/*
 * Checks the two ways a snapshot is turned into numbers: serviceHealthCounts, which tallies
 * services, tasks and nodes, and metricSamples, which gives a list of named series. The builders
 * set only the fields a tally reads, so each test states its cluster in a few lines. In the sample
 * list seven cluster-wide series come first, in a fixed order, and one series for each pinned
 * service found follows them.
 */
#include "swarm/engine/MetricSamples.h"

#include <gtest/gtest.h>

namespace ovrin::swarm {
namespace {

SwarmService service(const std::string& id, const std::string& stack, const std::string& name, int desired,
                     UpdateState update = UpdateState::None) {
    SwarmService s;
    s.id = id;
    s.stack = stack;
    s.name = name;
    s.desiredReplicas = desired;
    s.updateState = update;
    return s;
}

SwarmTask task(const std::string& serviceId, TaskState current, TaskState desired = TaskState::Running) {
    SwarmTask t;
    t.serviceId = serviceId;
    t.currentState = current;
    t.desiredState = desired;
    return t;
}

SwarmNode node(NodeState state, NodeAvailability availability, bool manager = false,
               NodeReachability reach = NodeReachability::Unknown) {
    SwarmNode n;
    n.state = state;
    n.availability = availability;
    n.isManager = manager;
    n.reachability = reach;
    return n;
}

TEST(MetricSamples, EmptySnapshotGivesTheSevenClusterSeries) {
    const auto samples = metricSamples(SwarmSnapshot{}, 4, {"/web"});
    ASSERT_EQ(samples.size(), 7u);
    const char* names[] = {"nodes_ready", "nodes_total", "services_converged", "services_total", "tasks_running",
                           "tasks_failed", "alerts_firing"};
    // Index 6 is alerts_firing, which carries the 4 passed in as an argument; the others come from
    // the empty snapshot. The pinned "/web" is not in it, so no eighth sample appears.
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(samples[i].series, names[i]);
        EXPECT_EQ(samples[i].instanceKey, "");
        EXPECT_EQ(samples[i].value, i == 6 ? 4.0 : 0.0);
    }
}

TEST(MetricSamples, TalliesServicesTasksAndNodes) {
    SwarmSnapshot s;
    // Each service falls into one group: 1 degraded, 2 converged, 1 updating and 1 paused make the
    // 5. "upd" runs 0 of 5 but counts as updating, not as degraded.
    s.services = {service("a", "shop", "web", 3), service("b", "", "api", 2), service("c", "", "zero", 0),
                  service("d", "", "upd", 5, UpdateState::Updating), service("e", "", "held", 1, UpdateState::Paused)};
    // Five tasks are in state Running: two of a and three of b, one of which is meant to shut
    // down. Preparing counts as pending, and Complete is neither running, failed nor pending.
    s.tasks = {task("a", TaskState::Running), task("a", TaskState::Running), task("b", TaskState::Running),
               task("b", TaskState::Running), task("b", TaskState::Running, TaskState::Shutdown),
               task("b", TaskState::Failed), task("b", TaskState::Preparing), task("b", TaskState::Complete)};
    // One node for each group: ready needs both Ready and Active, a drained node is unavailable,
    // and an unknown state goes to other.
    s.nodes = {node(NodeState::Ready, NodeAvailability::Active, true, NodeReachability::Reachable),
               node(NodeState::Ready, NodeAvailability::Drain, true, NodeReachability::Unreachable),
               node(NodeState::Down, NodeAvailability::Active), node(NodeState::Unknown, NodeAvailability::Active)};
    const HealthCounts c = serviceHealthCounts(s);
    EXPECT_EQ(c.servicesTotal, 5);
    EXPECT_EQ(c.servicesDegraded, 1) << "web runs 2 of 3";
    EXPECT_EQ(c.servicesConverged, 2) << "api runs 2 of 2 (the shut-down one is finished), zero asks for none";
    EXPECT_EQ(c.servicesUpdating, 1);
    EXPECT_EQ(c.servicesPaused, 1);
    EXPECT_EQ(c.tasksRunning, 5) << "desired states play no part";
    EXPECT_EQ(c.tasksFailed, 1);
    EXPECT_EQ(c.tasksPending, 1);
    EXPECT_EQ(c.nodesTotal, 4);
    EXPECT_EQ(c.nodesReady, 1);
    EXPECT_EQ(c.nodesUnavailable, 1);
    EXPECT_EQ(c.nodesDown, 1);
    EXPECT_EQ(c.nodesOther, 1);
    EXPECT_EQ(c.managers, 2);
    EXPECT_EQ(c.managersReachable, 1);
}

TEST(MetricSamples, PinnedServicesFoundInTheSnapshotRecordTheirRunningReplicas) {
    SwarmSnapshot s;
    s.services = {service("a", "shop", "web", 3), service("b", "", "api", 2)};
    s.tasks = {task("a", TaskState::Running)};
    // A pin is the stack, a slash and the name, so a service without a stack starts with the
    // slash. The samples follow the order of the snapshot's services here, not of the pins, and
    // "/gone" adds none: 7 + 2 = 9.
    const auto samples = metricSamples(s, 0, {"/api", "shop/web", "/gone"});
    ASSERT_EQ(samples.size(), 9u);
    EXPECT_EQ(samples[7].series, "running_replicas");
    EXPECT_EQ(samples[7].instanceKey, "shop/web");
    EXPECT_EQ(samples[7].value, 1.0);
    EXPECT_EQ(samples[8].instanceKey, "/api");
    EXPECT_EQ(samples[8].value, 0.0);
}

} // namespace
} // namespace ovrin::swarm
