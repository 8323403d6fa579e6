/*
 * Pins the exact wording, severity and order of the events that diffSnapshots derives from two
 * polls, and the way a failed poll's text is sorted into a failure kind. Small builders make
 * services, nodes and tasks with fixed defaults, so a difference between two snapshots is one the
 * test wrote down. Events are reduced to comparable lines before they are matched against a whole
 * expected list, which makes a missing, extra or misplaced event fail. The classifier tests feed
 * in messages as docker, a shell or ssh would print them.
 */
#include "swarm/engine/SwarmChangeEvents.h"

#include <gtest/gtest.h>

namespace ovrin::swarm {
namespace {

SwarmService service(const std::string& id, const std::string& name, int32_t replicas) {
    SwarmService s;
    s.id = id;
    s.name = name;
    s.mode = ServiceMode::Replicated;
    s.desiredReplicas = replicas;
    s.image = "nginx:1.25";
    return s;
}

SwarmNode node(const std::string& id, const std::string& host, NodeState state = NodeState::Ready) {
    SwarmNode n;
    n.id = id;
    n.hostname = host;
    n.state = state;
    n.availability = NodeAvailability::Active;
    return n;
}

SwarmTask task(const std::string& id, const std::string& service, int32_t slot, TaskState state,
               const std::string& nodeName = "n1") {
    SwarmTask t;
    t.id = id;
    t.serviceName = service;
    t.slot = slot;
    t.currentState = state;
    t.nodeName = nodeName;
    return t;
}

// The part of an event that the tests compare. The time is left out and checked apart, and the
// count is checked during conversion.
struct Line {
    ChangeEventKind kind;
    int32_t severity;
    std::string subject;
    std::string text;
    bool operator==(const Line&) const = default;
};

std::vector<Line> lines(const std::vector<ChangeEvent>& events) {
    std::vector<Line> out;
    for (const ChangeEvent& e : events) {
        // EXPECT is needed here because the ASSERT macros return without a value and so can't be
        // used in a function that returns a vector.
        EXPECT_EQ(e.count, 1);
        out.push_back(Line{static_cast<ChangeEventKind>(e.kind), e.severity, e.subject, e.text});
    }
    return out;
}

// GoogleTest finds this through the namespace of Line, so it must stay beside it. Without it a
// failed comparison would print raw bytes.
void PrintTo(const Line& l, std::ostream* os) {
    *os << static_cast<int>(l.kind) << "/" << l.severity << " [" << l.subject << "] " << l.text;
}

TEST(Diff, ServicesNodesAndTasksInOrderWithOneTime) {
    SwarmSnapshot before;
    before.services = {service("s1", "web", 3), service("s2", "api", 1), service("s3", "old", 1)};
    before.nodes = {node("n1", "node-1"), node("n2", "node-2", NodeState::Down), node("n3", "gone")};
    // The leader flag moves from n1 to n2 between the polls. Just the gain gives an event; n1
    // losing it gives none.
    before.nodes[0].leader = true;
    before.tasks = {task("t1", "web", 1, TaskState::Running), task("t2", "api", 1, TaskState::Failed),
                    task("t3", "web", 2, TaskState::Running)};

    SwarmSnapshot after;
    after.polledAtMs = 1765750000123;
    after.services = {service("s1", "web", 5), service("s2", "api", 1), service("s4", "new", 9)};
    // The image name stays "nginx:1.25" and the digest alone changes, which is enough for an image
    // event.
    after.services[1].imageDigest = "sha256:ff";
    after.services[1].updateState = UpdateState::Paused;
    after.services[1].updateMessage = "update paused due to failure";
    after.nodes = {node("n1", "node-1", NodeState::Down), node("n2", "node-2"), node("n4", "fresh")};
    after.nodes[1].availability = NodeAvailability::Drain;
    after.nodes[1].leader = true;
    // t1 is unchanged and t2 goes from Failed to Rejected, one failure state to another, so
    // neither gives an event. t3 fails after running. t4 and t5 are new and already running, which
    // counts as a change.
    after.tasks = {task("t1", "web", 1, TaskState::Running), task("t2", "api", 1, TaskState::Rejected),
                   task("t3", "web", 2, TaskState::Failed), task("t4", "agent", 0, TaskState::Running, "node-2"),
                   task("t5", "", 0, TaskState::Running, "")};
    after.tasks[2].error = "task: non-zero exit (1)";

    const auto events = diffSnapshots(before, after);
    // Services come first, then nodes, then tasks, and what has disappeared follows what is still
    // there. Within one item the order is fixed too: node-2 reports its state, then its
    // availability, then its leadership. A task is named by service and slot, as in "web.2"; with
    // slot 0 the node name takes the place of the slot, and a task with neither service nor node
    // becomes "task running on ?".
    const std::vector<Line> expected = {
        {ChangeEventKind::ServiceScaled, 0, "web", "web scaled 3 \xE2\x86\x92 5"},
        {ChangeEventKind::ServiceImageChanged, 0, "api", "api image \xE2\x86\x92 nginx:1.25"},
        {ChangeEventKind::ServiceUpdateStateChanged, 2, "api",
         "api update paused \xE2\x80\x94 update paused due to failure"},
        {ChangeEventKind::ServiceCreated, 0, "new", "service new created"},
        {ChangeEventKind::ServiceRemoved, 1, "old", "service old removed"},
        {ChangeEventKind::NodeStateChanged, 2, "node-1", "node node-1 down"},
        {ChangeEventKind::NodeStateChanged, 0, "node-2", "node node-2 ready"},
        {ChangeEventKind::NodeAvailabilityChanged, 1, "node-2", "node node-2 drained"},
        {ChangeEventKind::NodeBecameLeader, 1, "node-2", "node node-2 is now the leader"},
        {ChangeEventKind::NodeJoined, 0, "fresh", "node fresh joined"},
        {ChangeEventKind::NodeLeft, 1, "gone", "node gone left"},
        {ChangeEventKind::TaskFailed, 2, "web", "web.2 failed \xE2\x80\x94 task: non-zero exit (1)"},
        {ChangeEventKind::TaskRunning, 0, "agent", "agent on node-2 running on node-2"},
        {ChangeEventKind::TaskRunning, 0, "", "task running on ?"},
    };
    EXPECT_EQ(lines(events), expected);
    for (const ChangeEvent& e : events) EXPECT_EQ(e.atMs, 1765750000123);
}

TEST(Diff, UpdateStatesAndFirstSightOfTasks) {
    SwarmSnapshot before;
    before.services = {service("s1", "web", 2)};
    before.services[0].updateState = UpdateState::Updating;
    SwarmSnapshot after = before;
    after.services[0].updateState = UpdateState::Completed;
    after.services[0].updateMessage = "update completed";
    // Neither task was in the earlier poll, so a failure counts at first sight. t9 is listed
    // before t8, and the events keep that order instead of sorting by id. t8 has neither a slot
    // nor a node, which leaves the bare service name.
    after.tasks = {task("t9", "web", 4, TaskState::Rejected), task("t8", "web", 0, TaskState::Orphaned, "")};
    after.tasks[0].error = "no suitable node";
    const std::vector<Line> expected = {
        {ChangeEventKind::ServiceUpdateStateChanged, 0, "web", "web update completed"},
        {ChangeEventKind::TaskFailed, 2, "web", "web.4 rejected \xE2\x80\x94 no suitable node"},
        {ChangeEventKind::TaskFailed, 2, "web", "web failed"},
    };
    EXPECT_EQ(lines(diffSnapshots(before, after)), expected);
    // The failed tasks are present on both sides here, so an old failure isn't reported again on
    // the next poll.
    EXPECT_TRUE(diffSnapshots(after, after).empty());

    SwarmSnapshot rolling = after;
    rolling.services[0].updateState = UpdateState::RollbackPaused;
    // The copied message belongs to the finished update. With it cleared, the text ends after the
    // state, with no dash and no detail.
    rolling.services[0].updateMessage.clear();
    EXPECT_EQ(lines(diffSnapshots(after, rolling)),
              (std::vector<Line>{{ChangeEventKind::ServiceUpdateStateChanged, 2, "web", "web update rollback paused"}}));
}

TEST(Diff, NamesOfStates) {
    EXPECT_EQ(nodeStateName(NodeState::Unknown), "unknown");
    EXPECT_EQ(updateStateName(UpdateState::RollbackStarted), "rolling back");
    EXPECT_EQ(updateStateName(UpdateState::RollbackCompleted), "rolled back");
    // None and Unknown have separate words, so a service without an update can be told from one
    // whose state wasn't recognised.
    EXPECT_EQ(updateStateName(UpdateState::None), "none");
    EXPECT_EQ(updateStateName(UpdateState::Unknown), "unknown");
}

struct FailureCase {
    const char* text;
    PollFailureKind kind;
};
class ClassifyTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ClassifyTest, FirstMatchingGroupDecides) {
    EXPECT_EQ(classifyPollFailure(GetParam().text), GetParam().kind) << GetParam().text;
}

// The match ignores case, as "DOCKER: NOT FOUND" shows. A daemon that can't be reached or refuses
// permission counts as DockerMissing, although the text also speaks of connecting. Text that fits
// no group, the empty one included, falls through to TransportDead.
INSTANTIATE_TEST_SUITE_P(Classifier, ClassifyTest, ::testing::Values(
    FailureCase{"Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?",
                PollFailureKind::DockerMissing},
    FailureCase{"bash: line 1: docker: command not found", PollFailureKind::DockerMissing},
    FailureCase{"sh: 1: DOCKER: NOT FOUND", PollFailureKind::DockerMissing},
    FailureCase{"Got permission denied while trying to connect to the Docker daemon socket",
                PollFailureKind::DockerMissing},
    FailureCase{"Error response from daemon: rpc error: code = Unknown desc = The swarm does not have a leader.",
                PollFailureKind::QuorumLost},
    FailureCase{"context deadline exceeded", PollFailureKind::QuorumLost},
    FailureCase{"This node is not a swarm manager", PollFailureKind::NotAManager},
    FailureCase{"Error response from daemon: This node is not a swarm manager. Worker nodes can't be used to view "
                "or modify cluster state.",
                PollFailureKind::NotAManager},
    FailureCase{"This node is not part of a swarm", PollFailureKind::NotInASwarm},
    FailureCase{"connect to 10.0.0.5 port 22: Connection refused", PollFailureKind::TransportDead},
    FailureCase{"", PollFailureKind::TransportDead}));

TEST(Classifier, ReasonWordsAndCaseFolding) {
    EXPECT_EQ(pollFailureReason(PollFailureKind::TransportDead), "transport dead");
    EXPECT_EQ(pollFailureReason(PollFailureKind::DockerMissing), "docker missing");
    EXPECT_EQ(pollFailureReason(PollFailureKind::NotAManager), "not a manager");
    EXPECT_EQ(pollFailureReason(PollFailureKind::NotInASwarm), "not in a swarm");
    EXPECT_EQ(pollFailureReason(PollFailureKind::QuorumLost), "quorum lost");
    // A value outside the named kinds still gets a word.
    EXPECT_EQ(pollFailureReason(static_cast<PollFailureKind>(9)), "unknown");
    EXPECT_TRUE(containsIgnoreCase("No LEADER", "no leader"));
    EXPECT_TRUE(containsIgnoreCase("", ""));
    // The text is folded to lower case but the search word is taken as given, so callers must pass
    // it in lower case; "B" isn't found in "abc".
    EXPECT_FALSE(containsIgnoreCase("abc", "B"));
    // Only ASCII letters are folded. The two bytes of the non-ASCII letter must come through
    // unchanged, or the UTF-8 text would be damaged.
    EXPECT_EQ(toLowerCopy("Mgr-\xC3\x84"), "mgr-\xC3\x84");
}

} // namespace
} // namespace ovrin::swarm
