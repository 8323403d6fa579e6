/*
 * Checks how the text printed by Docker commands becomes cluster, node, service and task records,
 * and what is worked out from those records afterwards. Single parsers get a fixture or a literal
 * text first, and the results are compared field by field. Parsers return a bool and write into an
 * object of the caller, so a test asserts the result before it looks at the fields. Later tests
 * chain the steps: nodes, services and tasks are parsed into one snapshot, then counts are derived
 * or new task output is applied to it. The last test turns line fixtures into JSON arrays and
 * expects the same records from both forms.
 */
#include "swarm/engine/SwarmSnapshot.h"

#include "tests/swarm/engine/SwarmFixtures.h"

#include <gtest/gtest.h>

#include <tuple>

namespace ovrin::swarm {
namespace {

using test::swarmFixture;

TEST(DockerInfo, ReadsTheSwarmFactsOfAManager) {
    SwarmSnapshot s;
    ASSERT_TRUE(parseDockerInfo(swarmFixture("info-manager.json"), s));
    EXPECT_EQ(s.clusterId, "tq5ybw7xk0m3d8qj2n4c1h6sa");
    EXPECT_EQ(s.clusterName, "default");
    EXPECT_EQ(s.localNodeId, "p8d0n5kq2zr6k1f2w7xg9c3mv");
    EXPECT_EQ(s.localNodeState, "active");
    EXPECT_TRUE(s.controlAvailable);
    EXPECT_EQ(s.managerCount, 1);
    EXPECT_EQ(s.nodeCount, 2);
    EXPECT_EQ(s.serverVersion, "20.10.24+dfsg1");
    EXPECT_EQ(s.hostName, "mgr1");
}

// The info text must be a single JSON object. Text after the object, an empty text, an array
// around it and a shell's error message are each refused.
TEST(DockerInfo, MustBeExactlyOneObject) {
    SwarmSnapshot s;
    s.hostName = "kept";
    EXPECT_FALSE(parseDockerInfo(swarmFixture("info-manager.json") + "WARNING: No swap limit support\n", s));
    EXPECT_FALSE(parseDockerInfo("", s));
    EXPECT_FALSE(parseDockerInfo("[{}]", s));
    EXPECT_FALSE(parseDockerInfo("sh: 1: docker: not found", s));
    // The first refused text begins with a complete object whose name is mgr1. The old name
    // survives only if the snapshot is written after the whole text has been accepted.
    EXPECT_EQ(s.hostName, "kept");
    // Wrong types give empty values, never an exception.
    ASSERT_TRUE(parseDockerInfo(R"({"Swarm":{"Managers":"3","ControlAvailable":1,"Nodes":2.9},"Name":7})", s));
    // The quoted "3" is text, so the count is 0, and the number 1 is not taken for true. 2.9 is a
    // number and is cut to 2, not rounded to 3.
    EXPECT_EQ(s.managerCount, 0);
    EXPECT_FALSE(s.controlAvailable);
    EXPECT_EQ(s.nodeCount, 2);
    // An accepted text overwrites "kept" even when it has no usable name, so a host name from an
    // earlier poll cannot linger.
    EXPECT_EQ(s.hostName, "");
}

TEST(Nodes, InspectShapeFillsEveryField) {
    std::vector<SwarmNode> nodes;
    ASSERT_TRUE(parseNodes(swarmFixture("node-inspect.json"), nodes));
    ASSERT_EQ(nodes.size(), 2u);
    const SwarmNode& leader = nodes[0];
    EXPECT_EQ(leader.hostname, "mgr1");
    EXPECT_EQ(leader.role, NodeRole::Manager);
    EXPECT_EQ(leader.availability, NodeAvailability::Active);
    EXPECT_EQ(leader.state, NodeState::Ready);
    EXPECT_EQ(leader.addr, "10.77.0.2");
    EXPECT_TRUE(leader.isManager);
    EXPECT_TRUE(leader.leader);
    EXPECT_EQ(leader.reachability, NodeReachability::Reachable);
    EXPECT_EQ(leader.managerAddr, "10.77.0.2:2377");
    // Docker counts CPUs in billionths: 4000000000 is four CPUs.
    EXPECT_EQ(leader.nanoCpus, 4000000000);
    EXPECT_EQ(leader.memoryBytes, 8331759616);
    EXPECT_EQ(leader.engineVersion, "20.10.24+dfsg1");
    EXPECT_EQ(leader.os, "linux");
    EXPECT_EQ(leader.architecture, "x86_64");
    EXPECT_EQ(leader.labels, (std::map<std::string, std::string>{{"zone", "a"}}));
    EXPECT_EQ(leader.versionIndex, 9);
    const SwarmNode& worker = nodes[1];
    EXPECT_EQ(worker.role, NodeRole::Worker);
    EXPECT_FALSE(worker.isManager);
    EXPECT_FALSE(worker.leader);
    // Unknown rather than Unreachable: a worker has no standing among the managers, and that must
    // not look like a fault.
    EXPECT_EQ(worker.reachability, NodeReachability::Unknown);
}

// One listing row: the text of its ManagerStatus column and what has to follow from it. The name
// only labels a failure.
struct ListRowCase {
    const char* name;
    const char* managerStatus;
    bool isManager;
    bool leader;
    NodeReachability reachability;
};
// Has no state of its own; TEST_P needs a fixture type that carries the parameter.
class NodeListRowTest : public ::testing::TestWithParam<ListRowCase> {};

// The listing has no column for the role, so ManagerStatus has to supply it. "Reachable" gives a
// manager that is not the leader, and an empty text gives a worker.
TEST_P(NodeListRowTest, ManagerStatusDecidesRoleLeaderAndReachability) {
    const auto& c = GetParam();
    // Hostname, Status and Availability sit at the top level here, unlike the inspect shape, where
    // the host name is nested under Description.
    const std::string row = std::string(R"({"Availability":"Drain","EngineVersion":"20.10.24","Hostname":"w2",)") +
                            R"("ID":"n1","ManagerStatus":")" + c.managerStatus + R"(","Status":"Down"})";
    std::vector<SwarmNode> nodes;
    ASSERT_TRUE(parseNodes(row, nodes));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].isManager, c.isManager) << c.name;
    EXPECT_EQ(nodes[0].role, c.isManager ? NodeRole::Manager : NodeRole::Worker) << c.name;
    EXPECT_EQ(nodes[0].leader, c.leader) << c.name;
    EXPECT_EQ(nodes[0].reachability, c.reachability) << c.name;
    // These three come from columns of their own, so they are the same whatever the manager status
    // says.
    EXPECT_EQ(nodes[0].availability, NodeAvailability::Drain);
    EXPECT_EQ(nodes[0].state, NodeState::Down);
    EXPECT_EQ(nodes[0].engineVersion, "20.10.24");
}

// The column holds a single word, and for the leader "Leader" stands in place of "Reachable". The
// leader therefore has to count as reachable too.
INSTANTIATE_TEST_SUITE_P(Nodes, NodeListRowTest, ::testing::Values(
    ListRowCase{"leader", "Leader", true, true, NodeReachability::Reachable},
    ListRowCase{"reachable", "Reachable", true, false, NodeReachability::Reachable},
    ListRowCase{"unreachable", "Unreachable", true, false, NodeReachability::Unreachable},
    ListRowCase{"worker", "", false, false, NodeReachability::Unknown}));

// Each line is judged by itself. Line a has the inspect shape and line b the listing shape, and
// both are kept. The object with text after it and the bare 42 give no record but turn the result
// to false, so a caller can get usable nodes together with a failure.
TEST(Nodes, ShapesMixPerLineAndBadLinesFailWithoutLosingGoodOnes) {
    std::vector<SwarmNode> nodes;
    const std::string text = R"({"ID":"a","Description":{"Hostname":"h1"}})" "\n\n"
                             R"({"ID":"b","Hostname":"h2","ManagerStatus":""})" "\n"
                             R"({"ID":"c"} trailing)" "\n"
                             "42\n";
    EXPECT_FALSE(parseNodes(text, nodes));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].hostname, "h1");
    EXPECT_EQ(nodes[1].hostname, "h2");
    nodes.clear();
    // White space alone is a failure, not a successful list of no nodes.
    EXPECT_FALSE(parseNodes(" \n\t ", nodes));
    EXPECT_TRUE(nodes.empty());
}

// The parser appends, and the vector is not cleared here, so the sizes add up: 2 after the first
// call, then 3, because the second array still delivers c although its stray 3 makes the call
// fail.
TEST(Nodes, AnArrayIsReadLikeLinesAndAStrayElementFailsTheResult) {
    std::vector<SwarmNode> nodes;
    EXPECT_TRUE(parseNodes("[{\"ID\":\"a\"},\n {\"ID\":\"b\"}]", nodes));
    EXPECT_EQ(nodes.size(), 2u);
    EXPECT_FALSE(parseNodes("[{\"ID\":\"c\"}, 3]", nodes));
    EXPECT_EQ(nodes.size(), 3u);
    // Without its closing bracket the array cannot be read as a whole, so even the complete
    // element d is lost. An empty array fails like blank text, and the count stays at 3.
    EXPECT_FALSE(parseNodes("[{\"ID\":\"d\"}", nodes));
    EXPECT_FALSE(parseNodes(" [ ] ", nodes));
    EXPECT_EQ(nodes.size(), 3u);
}

TEST(Services, InspectShapeFillsEveryField) {
    std::vector<SwarmService> services;
    ASSERT_TRUE(parseServices(swarmFixture("service-inspect.json"), services));
    ASSERT_EQ(services.size(), 3u);
    const SwarmService& web = services[0];
    EXPECT_EQ(web.id, "k2mz0c9x4f8a1e7d3b6n5q0w2");
    EXPECT_EQ(web.name, "shop_web");
    // Matches the com.docker.stack.namespace label checked below, by which Docker marks the
    // services of a stack.
    EXPECT_EQ(web.stack, "shop");
    EXPECT_EQ(web.mode, ServiceMode::Replicated);
    EXPECT_EQ(web.desiredReplicas, 2);
    EXPECT_EQ(web.image, "busybox:latest");
    EXPECT_EQ(web.imageDigest, "sha256:5acba83a746c7608ed544dc1533b87c737a0b0fb730301639a0179f9344b1678");
    ASSERT_EQ(web.ports.size(), 1u);
    EXPECT_EQ(web.ports[0].protocol, "tcp");
    EXPECT_EQ(web.ports[0].targetPort, 80);
    EXPECT_EQ(web.ports[0].publishedPort, 8080);
    EXPECT_EQ(web.ports[0].publishMode, "ingress");
    EXPECT_EQ(web.constraints, std::vector<std::string>{"node.role==manager"});
    // Limits of half a CPU and 128 MiB, then reservations of a quarter CPU and 64 MiB. The test of
    // the derived counts relies on these reservations.
    EXPECT_EQ(web.limitNanoCpus, 500000000);
    EXPECT_EQ(web.limitMemoryBytes, 134217728);
    EXPECT_EQ(web.reservedNanoCpus, 250000000);
    EXPECT_EQ(web.reservedMemoryBytes, 67108864);
    // None is what an empty state text gives. Unknown is kept for a text that is not recognised,
    // such as "weird" in the next test.
    EXPECT_EQ(web.updateState, UpdateState::None);
    EXPECT_FALSE(web.hasPreviousSpec);
    EXPECT_EQ(web.updatedAt, "2026-12-14T22:41:02.667001453Z");
    EXPECT_EQ(web.versionIndex, 31);
    EXPECT_EQ(web.labels.at("com.docker.stack.namespace"), "shop");

    const SwarmService& api = services[1];
    EXPECT_EQ(api.stack, "");
    EXPECT_EQ(api.desiredReplicas, 3);
    EXPECT_EQ(api.updateState, UpdateState::Paused);
    EXPECT_EQ(api.updateStartedAt, "2026-12-14T22:43:10.184227711Z");
    EXPECT_NE(api.updateMessage.find("update paused"), std::string::npos);
    EXPECT_TRUE(api.hasPreviousSpec);
    EXPECT_TRUE(api.ports.empty());

    EXPECT_EQ(services[2].mode, ServiceMode::Global);
    // A global service has no replica count of its own, so 0 stands here until
    // deriveSnapshotCounts fills it in from the tasks.
    EXPECT_EQ(services[2].desiredReplicas, 0);
}

// A member of the wrong type becomes empty or is left out, but it does not fail the text: the call
// returns true and each of the four lines gives a service.
TEST(Services, OddShapesGiveEmptyValues) {
    std::vector<SwarmService> services;
    // The third line needs the raw string delimiter j: "(max 1 per node)" ends in a parenthesis
    // followed by a quote, which would close a plain raw string too early.
    const std::string text =
        R"({"ID":"j","Spec":{"Name":"job","Mode":{"ReplicatedJob":{}},"Labels":{"com.docker.stack.namespace":5,"a":"b"},)"
        R"("TaskTemplate":{"Placement":{"Constraints":["x",1,"y"]}},"EndpointSpec":{"Ports":[3,{"TargetPort":"80"}]}},)"
        R"("UpdateStatus":{"State":"rollback_paused"}})" "\n"
        R"({"ID":"u","Spec":{},"UpdateStatus":{"State":"weird"}})" "\n"
        R"j({"ID":"l","Name":"ls","Mode":"Replicated","Replicas":"1/4 (max 1 per node)","Image":"nginx@sha256:ab"})j" "\n"
        R"({"ID":"g","Name":"gl","Mode":"GLOBAL","Replicas":"2/2"})";
    ASSERT_TRUE(parseServices(text, services));
    ASSERT_EQ(services.size(), 4u);
    // ReplicatedJob is neither of the two modes known here, so the mode is Unknown and no count is
    // read.
    EXPECT_EQ(services[0].mode, ServiceMode::Unknown);
    EXPECT_EQ(services[0].desiredReplicas, 0);
    EXPECT_EQ(services[0].stack, "");
    // The namespace label holds the number 5, not a text. It is dropped from the labels, which
    // leaves the stack empty as well.
    EXPECT_EQ(services[0].labels, (std::map<std::string, std::string>{{"a", "b"}}));
    EXPECT_EQ(services[0].constraints, (std::vector<std::string>{"x", "y"}));
    // The 3 is no port object but still takes a place in the list, so the real entry is at index
    // 1. Its target port is the text "80", which reads as 0.
    ASSERT_EQ(services[0].ports.size(), 2u);
    EXPECT_EQ(services[0].ports[1].targetPort, 0);
    EXPECT_EQ(services[0].updateState, UpdateState::RollbackPaused);
    EXPECT_EQ(services[1].updateState, UpdateState::Unknown);
    EXPECT_EQ(services[2].name, "ls");
    // In the listing "1/4 (max 1 per node)" means running/desired: the 4 after the slash is taken
    // and the note behind it ignored.
    EXPECT_EQ(services[2].desiredReplicas, 4);
    EXPECT_EQ(services[2].image, "nginx");
    EXPECT_EQ(services[2].imageDigest, "sha256:ab");
    EXPECT_EQ(services[3].mode, ServiceMode::Global);
}

TEST(Tasks, ServicePsRowsSplitNameAndState) {
    std::vector<SwarmTask> tasks;
    ASSERT_TRUE(parseServicePsRows(swarmFixture("service-ps.json"), tasks));
    ASSERT_EQ(tasks.size(), 6u);
    EXPECT_EQ(tasks[0].name, "shop_web.1");
    EXPECT_EQ(tasks[0].serviceName, "shop_web");
    EXPECT_EQ(tasks[0].slot, 1);
    EXPECT_EQ(tasks[0].nodeName, "mgr1");
    EXPECT_EQ(tasks[0].image, "busybox:latest");
    EXPECT_EQ(tasks[0].currentState, TaskState::Running);
    EXPECT_EQ(tasks[0].desiredState, TaskState::Running);
    EXPECT_EQ(tasks[3].currentState, TaskState::Failed);
    EXPECT_EQ(tasks[3].error, "task: non-zero exit (1)");
    // Docker names a task of a global service by its node id instead of a slot number. A suffix
    // that is no number gives slot 0.
    EXPECT_EQ(tasks[4].serviceName, "agent");
    EXPECT_EQ(tasks[4].slot, 0);
    // The listing shows no exit code. The flag keeps that apart from a real exit code of 0.
    EXPECT_FALSE(tasks[0].hasExitCode);
}

TEST(Tasks, TaskInspectCarriesContainerAndExitCode) {
    std::vector<SwarmTask> tasks;
    ASSERT_TRUE(parseTaskInspect(swarmFixture("task-inspect-api.json"), tasks));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].serviceId, "r7t1y3u5i9o0p2a4s6d8f1g3h");
    EXPECT_EQ(tasks[0].nodeId, "p8d0n5kq2zr6k1f2w7xg9c3mv");
    EXPECT_EQ(tasks[0].slot, 1);
    EXPECT_EQ(tasks[0].image, "busybox:latest");
    EXPECT_EQ(tasks[0].currentState, TaskState::Failed);
    EXPECT_EQ(tasks[0].desiredState, TaskState::Shutdown);
    EXPECT_EQ(tasks[0].error, "task: non-zero exit (1)");
    EXPECT_EQ(tasks[0].timestamp, "2026-12-14T22:43:08.852204963Z");
    // A full Docker container id has 64 characters; it must arrive uncut.
    EXPECT_EQ(tasks[0].containerId.size(), 64u);
    EXPECT_TRUE(tasks[0].hasExitCode);
    EXPECT_EQ(tasks[0].exitCode, 1);
    // A container still running has no exit code member.
    EXPECT_EQ(tasks[1].containerId, "1a2b3c");
    EXPECT_FALSE(tasks[1].hasExitCode);
    // Inspected tasks refer to their service and node by id, and no name is made up from those.
    EXPECT_TRUE(tasks[1].name.empty());
}

// The text is both the input and the label printed on failure.
struct TaskStateCase {
    const char* text;
    TaskState expected;
};
class TaskStateTest : public ::testing::TestWithParam<TaskStateCase> {};

// Blanks in front and the words after the state are ignored, but the first word has to match as a
// whole, so "Runningx" is Unknown. A tab does not end the word as a space does: "Running\t5" is
// Unknown too.
TEST_P(TaskStateTest, ReadsTheFirstWordIgnoringCase) {
    EXPECT_EQ(parseTaskState(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Tasks, TaskStateTest, ::testing::Values(
    TaskStateCase{"Running 5 minutes ago", TaskState::Running}, TaskStateCase{"Shutdown", TaskState::Shutdown},
    TaskStateCase{"FAILED", TaskState::Failed}, TaskStateCase{"  rejected 2 hours ago\r\n", TaskState::Rejected},
    TaskStateCase{"orphaned", TaskState::Orphaned}, TaskStateCase{"Runningx", TaskState::Unknown},
    TaskStateCase{"", TaskState::Unknown}, TaskStateCase{"Running\t5", TaskState::Unknown}));

// How long ago a listed task entered its state, as the Docker client words it in the listing.
TEST(Tasks, StateAgeIsReadFromTheListingsWords) {
    // An age of -1 means that none could be read, which differs from 0 for "less than a second
    // ago".
    struct Case {
        const char* text;
        int64_t seconds;
    };
    // "About a" and "about an" count as one. A month is taken as 30 days and a year as 365, so "2
    // months" is 2 * 30 * 86400 = 5184000. A missing or signed number, an unknown unit and the
    // eleven-digit number give -1.
    const Case cases[] = {
        {"Running less than a second ago", 0},
        {"Failed 1 second ago", 1},
        {"Failed 37 seconds ago", 37},
        {"Shutdown about a minute ago", 60},
        {"Complete 4 minutes ago", 240},
        {"Running About an hour ago", 3600},
        {"  rejected 2 hours ago\r\n", 7200},
        {"Running 3 hours ago", 10800},
        {"Rejected 2 days ago", 172800},
        {"Shutdown 3 weeks ago", 1814400},
        {"Shutdown 2 months ago", 5184000},
        {"Shutdown 2 years ago", 63072000},
        {"Running", -1},
        {"", -1},
        {"Failed soon ago", -1},
        {"Failed 3 fortnights ago", -1},
        {"Failed -3 seconds ago", -1},
        {"Failed 12345678901 seconds ago", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(parseStateAgeSec(c.text), c.seconds) << c.text;

    std::vector<SwarmTask> tasks;
    // The age is part of the CurrentState column, so the row parser has to get the state and the
    // age out of the same text.
    ASSERT_TRUE(parseServicePsRows(R"({"ID":"t1","Name":"api.1","Node":"n","Image":"i","CurrentState":"Failed 8 seconds ago","DesiredState":"Shutdown","Error":""})"
                                   "\n",
                                   tasks));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].stateAgeSec, 8);
    SwarmSnapshot snapshot;
    snapshot.tasks = tasks;
    // Turns the age into a point in time, counted back from the given clock in milliseconds:
    // 100000 - 8 * 1000 = 92000.
    stampTaskStates(snapshot, 100000);
    EXPECT_EQ(snapshot.tasks[0].stateSinceMs, 92000);
}

// Case is ignored but the whole text has to match: "PAUSE" is accepted, "paused" is not. For
// updates an empty text has its own value, None, while the node parsers give Unknown for it.
TEST(Enumerations, TextsMapToTheirValuesAndEverythingElseToZero) {
    EXPECT_EQ(parseNodeRole("Manager"), NodeRole::Manager);
    EXPECT_EQ(parseNodeRole("leader"), NodeRole::Unknown);
    EXPECT_EQ(parseNodeAvailability("PAUSE"), NodeAvailability::Pause);
    EXPECT_EQ(parseNodeAvailability("paused"), NodeAvailability::Unknown);
    EXPECT_EQ(parseNodeState("disconnected"), NodeState::Disconnected);
    EXPECT_EQ(parseReachability("Unreachable"), NodeReachability::Unreachable);
    EXPECT_EQ(parseReachability(""), NodeReachability::Unknown);
    EXPECT_EQ(parseUpdateState(""), UpdateState::None);
    EXPECT_EQ(parseUpdateState("rollback_completed"), UpdateState::RollbackCompleted);
    EXPECT_EQ(parseUpdateState("rolling"), UpdateState::Unknown);
}

TEST(Splitting, ImageDigestAndTaskName) {
    // The digest starts with old contents to show that an image without a digest clears it.
    std::string image, digest = "stale";
    splitImageDigest("busybox", image, digest);
    EXPECT_EQ(image, "busybox");
    EXPECT_EQ(digest, "");
    // The split is at the first '@', so a second one stays in the digest, and the tag after the
    // colon stays with the image.
    splitImageDigest("r/x:1@sha256:aa@bb", image, digest);
    EXPECT_EQ(image, "r/x:1");
    EXPECT_EQ(digest, "sha256:aa@bb");

    struct Case {
        const char* name;
        const char* service;
        int32_t slot;
    };
    // The service name ends at the first dot. The rest is a slot only if all of it is a number
    // that fits: "1.2", "x7k2", an empty rest and 99999999999 give slot 0.
    for (const Case& c : {Case{"web.3", "web", 3}, Case{"web.x7k2", "web", 0}, Case{"web", "web", 0},
                          Case{"web.", "web", 0}, Case{"a.1.2", "a", 0}, Case{"web.99999999999", "web", 0}}) {
        std::string service;
        int32_t slot = 0;
        splitTaskName(c.name, service, slot);
        EXPECT_EQ(service, c.service) << c.name;
        EXPECT_EQ(slot, c.slot) << c.name;
    }
}

TEST(DerivedCounts, RunningTasksReservationsAndGlobalDesired) {
    SwarmSnapshot s;
    ASSERT_TRUE(parseNodes(swarmFixture("node-inspect.json"), s.nodes));
    ASSERT_TRUE(parseServices(swarmFixture("service-inspect.json"), s.services));
    ASSERT_TRUE(parseServicePsRows(swarmFixture("service-ps.json"), s.tasks));
    // A running task on a node nobody knows counts nowhere.
    s.tasks.push_back(s.tasks[0]);
    // The copy is still a running shop_web task; just its node name matches none of the nodes.
    s.tasks.back().nodeName = "gone";
    deriveSnapshotCounts(s);
    EXPECT_EQ(s.nodes[0].runningTasks, 2);  // shop_web.1 and the agent on mgr1
    EXPECT_EQ(s.nodes[1].runningTasks, 2);  // shop_web.2 and the agent on w1
    // One shop_web task runs on mgr1, so the node carries that service's reservation once. The
    // agent task beside it adds nothing.
    EXPECT_EQ(s.nodes[0].reservedNanoCpus, 250000000);
    EXPECT_EQ(s.nodes[0].reservedMemoryBytes, 67108864);
    // Counted from the tasks, not from the nodes: it is 2 here and falls to 0 below once the tasks
    // are cleared, although both nodes are still there.
    EXPECT_EQ(s.services[2].desiredReplicas, 2);
    EXPECT_EQ(s.services[1].desiredReplicas, 3);  // replicated keeps Docker's count

    // Run again after the tasks change: nothing accumulates.
    s.tasks.clear();
    deriveSnapshotCounts(s);
    EXPECT_EQ(s.nodes[0].runningTasks, 0);
    EXPECT_EQ(s.nodes[0].reservedNanoCpus, 0);
    EXPECT_EQ(s.services[2].desiredReplicas, 0);
}

TEST(TaskOutput, ReplacesTasksOrMarksThePollPartial) {
    SwarmSnapshot s;
    // Starts as Ok so that the change to Partial further down can be seen.
    s.status = SnapshotStatus::Ok;
    ASSERT_TRUE(parseServices(swarmFixture("service-inspect.json"), s.services));
    EXPECT_TRUE(applyTaskOutput(s, swarmFixture("service-ps.json")));
    EXPECT_EQ(s.tasks.size(), 6u);
    EXPECT_EQ(s.status, SnapshotStatus::Ok);

    EXPECT_FALSE(applyTaskOutput(s, " \r\n"));  // blank with services: kept, but not plausible
    EXPECT_EQ(s.tasks.size(), 6u);
    EXPECT_EQ(s.status, SnapshotStatus::Ok);

    // Six good rows are followed by a line that is not JSON. The output is refused as a whole, the
    // earlier tasks stay, and the snapshot is marked so that its reader knows the tasks are not
    // from this poll.
    EXPECT_FALSE(applyTaskOutput(s, swarmFixture("service-ps.json") + "Error response from daemon: rpc error\n"));
    EXPECT_EQ(s.tasks.size(), 6u);
    EXPECT_EQ(s.status, SnapshotStatus::Partial);
    EXPECT_TRUE(s.partial);
    EXPECT_EQ(s.error, "unparsable section(s): tasks");

    SwarmSnapshot empty;
    // Without services there is nothing to list, so an empty output is a valid answer here.
    EXPECT_TRUE(applyTaskOutput(empty, ""));
}

} // namespace
} // namespace ovrin::swarm

namespace ovrin::swarm {
namespace {

// An array is read whole while lines are read member by member: both must give the same records.
std::string asArray(const std::string& lines) {
    std::string out = "[";
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        // The last line may lack its newline. The end is then the size of the text, and start
        // moves past it, which ends the loop.
        if (end == std::string::npos) end = lines.size();
        // Empty lines are skipped, since they would leave an empty element. More than the opening
        // bracket in the output means that an element came before and a comma is due: "a\nb\n"
        // becomes "[a,\nb]".
        if (end > start) out += (out.size() > 1 ? ",\n" : "") + lines.substr(start, end - start);
        start = end + 1;
    }
    return out + "]";
}

TEST(Sections, ArraysAndLinesGiveTheSameRecords) {
    std::vector<SwarmService> fromLines, fromArray;
    ASSERT_TRUE(parseServices(test::swarmFixture("service-inspect.json"), fromLines));
    ASSERT_TRUE(parseServices(asArray(test::swarmFixture("service-inspect.json")), fromArray));
    ASSERT_EQ(fromLines.size(), fromArray.size());
    for (std::size_t i = 0; i < fromLines.size(); ++i) {
        const SwarmService& a = fromLines[i];
        const SwarmService& b = fromArray[i];
        // The ties are tuples of references, so one check compares the listed fields without
        // copying them. The ports are outside the tuple and compared by number below.
        EXPECT_EQ(std::tie(a.id, a.name, a.stack, a.mode, a.desiredReplicas, a.image, a.imageDigest, a.constraints,
                           a.limitNanoCpus, a.reservedMemoryBytes, a.updateState, a.updateMessage, a.hasPreviousSpec,
                           a.updatedAt, a.versionIndex, a.labels),
                  std::tie(b.id, b.name, b.stack, b.mode, b.desiredReplicas, b.image, b.imageDigest, b.constraints,
                           b.limitNanoCpus, b.reservedMemoryBytes, b.updateState, b.updateMessage, b.hasPreviousSpec,
                           b.updatedAt, b.versionIndex, b.labels));
        EXPECT_EQ(a.ports.size(), b.ports.size());
    }
    std::vector<SwarmNode> nodeLines, nodeArray;
    ASSERT_TRUE(parseNodes(test::swarmFixture("node-inspect.json"), nodeLines));
    ASSERT_TRUE(parseNodes(asArray(test::swarmFixture("node-inspect.json")), nodeArray));
    ASSERT_EQ(nodeLines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(std::tie(nodeLines[i].hostname, nodeLines[i].leader, nodeLines[i].labels, nodeLines[i].memoryBytes),
                  std::tie(nodeArray[i].hostname, nodeArray[i].leader, nodeArray[i].labels, nodeArray[i].memoryBytes));
    }
    std::vector<SwarmTask> taskLines, taskArray;
    ASSERT_TRUE(parseTaskInspect(test::swarmFixture("task-inspect-api.json"), taskLines));
    ASSERT_TRUE(parseTaskInspect(asArray(test::swarmFixture("task-inspect-api.json")), taskArray));
    ASSERT_EQ(taskLines.size(), taskArray.size());
    // The first task is the failed one, so its exit code and container id, which sit deeper in the
    // object, are compared in both forms.
    EXPECT_EQ(std::tie(taskLines[0].exitCode, taskLines[0].hasExitCode, taskLines[0].containerId, taskLines[0].image),
              std::tie(taskArray[0].exitCode, taskArray[0].hasExitCode, taskArray[0].containerId, taskArray[0].image));
}

} // namespace
} // namespace ovrin::swarm
