/*
 * Runs the collector's scripts against real Docker daemons and checks what it makes of their
 * answers. A snapshot is taken first and the task poll then adds to that same object, so the tests
 * keep this order before they look at tasks; deep inspection of one service is a separate call.
 * Daemons that are stopped, in no swarm or only workers must give a failed snapshot with an error
 * that can be classified. The last test saves the raw script output to files and reads it back
 * through ReplayCollector, which must show the same swarm as the live one.
 */
#include "swarm/engine/SwarmChangeEvents.h"
#include "swarm/engine/SwarmCollector.h"
#include "tests/support/DockerSwarm.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/swarm/engine/LocalDockerExec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace ovrin::swarm {
namespace {

using namespace std::chrono_literals;
using ovrin::test::DockerSwarm;
using ovrin::test::DockerSwarmTest;
using test::localDockerExec;
using test::testCollectorConfig;

// Returns a pointer into the snapshot's own list, or null when no service has the name. It is good
// only while that snapshot lives and its services are not changed.
const SwarmService* findService(const SwarmSnapshot& snapshot, const std::string& name) {
    for (const auto& s : snapshot.services)
        if (s.name == name) return &s;
    return nullptr;
}

int runningTasksOf(const SwarmSnapshot& snapshot, const std::string& service) {
    // Only the current state is compared, so a task that still runs but is meant to shut down is
    // counted too.
    return static_cast<int>(std::count_if(snapshot.tasks.begin(), snapshot.tasks.end(), [&](const SwarmTask& t) {
        return t.serviceName == service && t.currentState == TaskState::Running;
    }));
}

// The client prints a service ps row's error in double quotes ("\"task: non-zero exit (1)\"").
bool isNonZeroExit(const SwarmTask& task) {
    return task.error.find("task: non-zero exit (1)") != std::string::npos;
}

// The service name is checked as well as the error, so another service's failed run does not end
// the wait for api.
bool hasNonZeroExitHistory(const SwarmSnapshot& snapshot) {
    return std::any_of(snapshot.tasks.begin(), snapshot.tasks.end(),
                       [](const SwarmTask& t) { return t.serviceName == "api" && isNonZeroExit(t); });
}

// Waits until a task poll of the manager shows api's failed runs, so every test reads a swarm with history.
SwarmSnapshot snapshotWithApiHistory(SshCollector& collector) {
    SwarmSnapshot snapshot;
    // Each round starts from a new snapshot, so the task rows belong to the services collected
    // with them. The result of the wait is not passed on: after 120 seconds the last snapshot is
    // returned as it is, and callers have to check for the history themselves.
    ovrin::test::waitUntil(
        [&] {
            snapshot = collector.collectSnapshot();
            return collector.pollTasks(snapshot) && hasNonZeroExitHistory(snapshot);
        },
        120s);
    return snapshot;
}

class SshCollectorSwarmTest : public DockerSwarmTest {};

TEST_F(SshCollectorSwarmTest, ManagerSnapshotIsOkWithOneReachableLeaderAndTheStackServiceAtTwoOfTwo) {
    SshCollector collector(localDockerExec(swarm->dockerHost()), testCollectorConfig());
    auto snapshot = collector.collectSnapshot();
    ASSERT_EQ(snapshot.status, SnapshotStatus::Ok) << snapshot.error;
    EXPECT_FALSE(snapshot.partial);
    EXPECT_TRUE(snapshot.controlAvailable);
    EXPECT_EQ(snapshot.localNodeState, "active");

    // The fixture's swarm has a single node, so the front node must be the leader as well as a
    // manager.
    ASSERT_EQ(snapshot.nodes.size(), 1u);
    const auto& leader = snapshot.nodes.front();
    EXPECT_TRUE(leader.leader);
    EXPECT_TRUE(leader.isManager);
    EXPECT_EQ(leader.reachability, NodeReachability::Reachable);
    EXPECT_EQ(leader.hostname, "swarm-manager");

    const auto* web = findService(snapshot, "shop_web");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->stack, "shop");
    EXPECT_EQ(web->mode, ServiceMode::Replicated);
    EXPECT_EQ(web->desiredReplicas, 2);
    const auto* api = findService(snapshot, "api");
    ASSERT_NE(api, nullptr);
    // A service created outside a stack has an empty stack name, where shop_web has "shop".
    EXPECT_EQ(api->stack, "");

    // The poll writes its rows into the snapshot, which is why that one is not const here. The
    // status is checked once more afterwards, because the task poll must not spoil a good
    // snapshot.
    ASSERT_TRUE(collector.pollTasks(snapshot)) << snapshot.error;
    EXPECT_EQ(runningTasksOf(snapshot, "shop_web"), 2);
    EXPECT_EQ(snapshot.status, SnapshotStatus::Ok) << snapshot.error;
}

TEST_F(SshCollectorSwarmTest, TaskPollAndDeepInspectionCarryTheFailingServicesExitHistory) {
    SshCollector collector(localDockerExec(swarm->dockerHost()), testCollectorConfig());
    const auto snapshot = snapshotWithApiHistory(collector);
    ASSERT_TRUE(hasNonZeroExitHistory(snapshot)) << swarm->dockerOutput({"service", "ps", "api", "--no-trunc"});
    // The assertion above has proved that a matching task exists, so the iterator can be
    // dereferenced without a check against end.
    const auto failed = std::find_if(snapshot.tasks.begin(), snapshot.tasks.end(), isNonZeroExit);
    EXPECT_EQ(failed->currentState, TaskState::Failed);
    EXPECT_EQ(failed->nodeName, "swarm-manager");

    std::vector<SwarmTask> deep;
    ASSERT_TRUE(collector.inspectServiceTasks("api", deep));
    // The row from the task poll has the exit code only inside its error text; deep inspection
    // must give it as a number together with the container. One such task is enough, since a task
    // that has not ended has no exit code to show.
    EXPECT_TRUE(std::any_of(deep.begin(), deep.end(),
                            [](const SwarmTask& t) { return t.hasExitCode && t.exitCode == 1 && !t.containerId.empty(); }))
        << deep.size() << " task(s) inspected";
    const auto* api = findService(snapshot, "api");
    ASSERT_NE(api, nullptr);
    // This would also hold for an empty list; the expectation above is what demands at least one
    // task.
    EXPECT_TRUE(std::all_of(deep.begin(), deep.end(), [&](const SwarmTask& t) { return t.serviceId == api->id; }));
}

// A daemon that cannot answer as a manager never passes for an empty, healthy cluster: the poll fails, and its
// error is classified so failover knows what to do.
enum class Peer { StoppedDaemon, DaemonInNoSwarm, Worker };

// One row of the table below. The name serves both as the name of the extra daemon and as the
// suffix of the test, so it has to be unique and made of letters, digits or underscores, as
// GoogleTest requires.
struct FailureCase {
    const char* name;
    Peer peer;
    const char* errorPart;
    PollFailureKind kind;
};

class FailedPollSwarmTest : public DockerSwarmTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedPollSwarmTest, IsFailedAndClassified) {
    const auto& c = GetParam();
    // The stopped case uses the manager's own address; the other two replace it with that of a
    // daemon added for the case.
    std::string dockerHost = swarm->dockerHost();
    std::string error;
    if (c.peer == Peer::StoppedDaemon) {
        swarm->stopDaemon();
    } else {
        auto* daemon = c.peer == Peer::Worker ? swarm->addWorker(c.name, error) : swarm->addDaemon(c.name, error);
        ASSERT_NE(daemon, nullptr) << error;
        dockerHost = daemon->dockerHost();
    }
    SshCollector collector(localDockerExec(dockerHost), testCollectorConfig());
    const auto snapshot = collector.collectSnapshot();
    // The manager's daemon is started again before the snapshot is judged, so a failed expectation
    // below cannot leave it stopped.
    if (c.peer == Peer::StoppedDaemon) {
        ASSERT_TRUE(swarm->startDaemon(error)) << error;
    }

    EXPECT_EQ(snapshot.status, SnapshotStatus::Failed) << snapshot.error;
    EXPECT_TRUE(snapshot.services.empty());
    EXPECT_NE(snapshot.error.find(c.errorPart), std::string::npos) << snapshot.error;
    // The classifier gets nothing but the error text, so the wording that the Docker client prints
    // must reach it intact.
    EXPECT_EQ(classifyPollFailure(snapshot.error), c.kind) << snapshot.error;
}

INSTANTIATE_TEST_SUITE_P(
    Collector, FailedPollSwarmTest,
    ::testing::Values(FailureCase{"stopped", Peer::StoppedDaemon, "Cannot connect to the Docker daemon",
                                  PollFailureKind::DockerMissing},
                      FailureCase{"lone", Peer::DaemonInNoSwarm, "This node is not part of a swarm",
                                  PollFailureKind::NotInASwarm},
                      FailureCase{"worker", Peer::Worker, "This node is not a swarm manager",
                                  PollFailureKind::NotAManager}),
    [](const auto& info) { return std::string(info.param.name); });

// The scripts' raw output, saved as replay frames, plays back as the swarm it came from. With
// OVRIN_SWARM_CAPTURE_DIR set the frames are also copied there (how tests/data/swarm/replay was made).
TEST_F(SshCollectorSwarmTest, CapturedFramesReplayAsTheLiveSwarm) {
    // The same exec function and configuration serve the collector and the captures, so the files
    // hold what the collector itself would have read.
    const auto exec = localDockerExec(swarm->dockerHost());
    const auto config = testCollectorConfig();
    SshCollector collector(exec, config);
    const auto live = snapshotWithApiHistory(collector);
    ASSERT_TRUE(hasNonZeroExitHistory(live));

    ovrin::test::TempDir frames("ovrin-swarm-frames");
    // Writes only the standard output, and only when the script succeeded; a failed script is
    // reported with the name of the frame it should have filled.
    const auto capture = [&](const std::string& script, const std::string& file) {
        const auto result = exec(script, 20000);
        ASSERT_TRUE(result.ok) << file << ": " << result.stderrText;
        ovrin::test::writeFile(frames / file, result.stdoutText);
    };
    // ReplayCollector is given nothing but the directory, so it has to find the frames by these
    // names: one number shared by a snapshot and its task poll, and the service name in each deep
    // inspection.
    capture(snapshotScript(config), "0001.txt");
    capture(taskPollScript(config), "0001.tasks.json");
    capture(deepTaskScript(config, "api"), "deep-tasks-api.json");
    capture(deepTaskScript(config, "shop_web"), "deep-tasks-shop_web.json");

    ReplayCollector replay(frames.path().string());
    auto played = replay.collectSnapshot();
    ASSERT_EQ(played.status, SnapshotStatus::Ok) << played.error;
    // Live and played data come from separate runs of the scripts, so only facts that stay the
    // same between runs are compared. The number of api's failed tasks, for one, can grow in
    // between.
    EXPECT_EQ(played.clusterId, live.clusterId);
    EXPECT_EQ(played.nodes.size(), live.nodes.size());
    ASSERT_NE(findService(played, "shop_web"), nullptr);
    EXPECT_EQ(findService(played, "shop_web")->stack, "shop");
    ASSERT_TRUE(replay.pollTasks(played));
    EXPECT_TRUE(hasNonZeroExitHistory(played));
    EXPECT_EQ(runningTasksOf(played, "shop_web"), 2);
    std::vector<SwarmTask> deep;
    ASSERT_TRUE(replay.inspectServiceTasks("api", deep));
    EXPECT_TRUE(std::any_of(deep.begin(), deep.end(), [](const SwarmTask& t) { return t.exitCode == 1; }));

    // An unset variable gives null and skips the copy. Frames left there by an earlier run are
    // overwritten, since copy_file would otherwise fail on an existing file.
    if (const char* keep = std::getenv("OVRIN_SWARM_CAPTURE_DIR")) {
        std::filesystem::create_directories(keep);
        for (const auto& entry : std::filesystem::directory_iterator(frames.path()))
            std::filesystem::copy_file(entry.path(), std::filesystem::path(keep) / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
}

} // namespace
} // namespace ovrin::swarm
