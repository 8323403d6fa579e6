/*
 * Plays the stored swarm frames through the replay collector and checks the facts that other tests
 * and walk-throughs count on. The calls follow the order of a live poll: a snapshot first, then
 * the tasks added to that same snapshot, then a closer look at one service. The checks name single
 * services and states, so unrelated details of a new capture may differ.
 */
#include "swarm/engine/SwarmCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace ovrin::swarm {
namespace {

// tests/data/swarm/replay holds frames captured from the test swarm (SshCollectorSwarmTest writes them when
// OVRIN_SWARM_CAPTURE_DIR is set): program tests and walk-throughs watch them with --swarm-replay. They must keep
// playing back as that swarm.
std::string replayDir() {
    // Without OVRIN_SOURCE_DIR the path is relative, so the test then has to run from the source
    // root.
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    return (std::filesystem::path(source ? source : ".") / "tests/data/swarm/replay").string();
}

TEST(CapturedReplayFramesTest, PlayBackTheTestSwarmWithItsStackServiceAndFailingTasks) {
    ReplayCollector replay(replayDir());
    auto snapshot = replay.collectSnapshot();
    ASSERT_EQ(snapshot.status, SnapshotStatus::Ok) << snapshot.error;
    EXPECT_TRUE(snapshot.controlAvailable);
    ASSERT_EQ(snapshot.nodes.size(), 1u);
    EXPECT_TRUE(snapshot.nodes.front().leader);
    EXPECT_EQ(snapshot.nodes.front().hostname, "swarm-manager");

    const auto web = std::find_if(snapshot.services.begin(), snapshot.services.end(),
                                  [](const SwarmService& s) { return s.name == "shop_web"; });
    // The iterator is dereferenced below, so a missing service must end the test here.
    ASSERT_NE(web, snapshot.services.end());
    EXPECT_EQ(web->stack, "shop");
    EXPECT_EQ(web->desiredReplicas, 2);

    ASSERT_TRUE(replay.pollTasks(snapshot));
    EXPECT_EQ(std::count_if(snapshot.tasks.begin(), snapshot.tasks.end(),
                            [](const SwarmTask& t) {
                                return t.serviceName == "shop_web" && t.currentState == TaskState::Running;
                            }),
              2);
    // One matching task is enough, so the number of failed attempts in the capture does not
    // matter.
    EXPECT_TRUE(std::any_of(snapshot.tasks.begin(), snapshot.tasks.end(), [](const SwarmTask& t) {
        return t.serviceName == "api" && t.currentState == TaskState::Failed &&
               t.error.find("task: non-zero exit (1)") != std::string::npos;
    }));

    // The exit code is checked on the inspected tasks; the polled ones above are matched by their
    // error text.
    std::vector<SwarmTask> deep;
    ASSERT_TRUE(replay.inspectServiceTasks("api", deep));
    EXPECT_TRUE(std::any_of(deep.begin(), deep.end(),
                            [](const SwarmTask& t) { return t.hasExitCode && t.exitCode == 1; }));
}

} // namespace
} // namespace ovrin::swarm
