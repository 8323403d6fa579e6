// The swarm engine in the running program: a replay of captured frames given on the command line is monitored,
// and the control toggle allows and forbids changes on it, remembered in swarm.db across starts.
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ovrin {
namespace {

std::filesystem::path replayFrames() {
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/data/swarm/replay";
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class SwarmProgramGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        program.setArguments({"--swarm-replay", replayFrames().string()});
    }

    // A cluster "prod" whose one manager refuses connections, one without managers and one switched off.
    void seedClusters() {
        ConnectionDb db((program.config() / "connections.db").string());
        ConnectionProfile closed;
        closed.name = "mgr-closed";
        closed.hostname = "127.0.0.1";
        closed.port = test::freeLoopbackPort();
        closed.username = "nobody";
        const int closedId = db.createProfile(closed);
        SwarmClusterDef prod;
        prod.name = "prod";
        prod.managerProfileIds = {closedId};
        db.createSwarmCluster(prod);
        SwarmClusterDef orphan;
        orphan.name = "orphan";
        db.createSwarmCluster(orphan);
        SwarmClusterDef off;
        off.name = "off";
        off.enabled = false;
        off.managerProfileIds = {closedId};
        db.createSwarmCluster(off);
    }

    test::TempDir dir{"ovrin-swarm-program"};
    test::ProgramUnderTest program{dir.path()};
};

constexpr const char* kToggleOnReplay =
    "waituntil 30000 swarmsnapshot replay\n"
    "cmd swarm.control.toggle\n";

TEST_F(SwarmProgramGlTest, TheReplayIsPolledAndTheToggleIsStoredForTheNextStart) {
    std::string script = kToggleOnReplay;
    script += "waituntil 30000 log swarm: control actions ENABLED for cluster 'replay'\n";
    script += "waituntil 30000 toast Changes allowed for this cluster\n";
    script += "quit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    std::string log = program.log();
    EXPECT_NE(log.find("Swarm: replaying frames from " + replayFrames().string()), std::string::npos) << log;
    EXPECT_NE(log.find("Swarm: monitoring 'Swarm (replay)' from replay: "), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "swarm: control actions ENABLED for cluster 'replay'"), 1u) << log;
    EXPECT_TRUE(std::filesystem::exists(program.config() / "swarm.db"));

    // The flag came back from swarm.db: the same toggle now forbids changes.
    script = kToggleOnReplay;
    script += "waituntil 30000 log swarm: control actions disabled for cluster 'replay'\n";
    script += "waituntil 30000 toast Cluster is read-only again\n";
    script += "quit\n";
    ASSERT_EQ(program.run(script, &out), 0) << out;
    log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "swarm: control actions disabled for cluster 'replay'"), 1u) << log;
}

TEST_F(SwarmProgramGlTest, WithoutAnyClusterTheToggleDoesNothing) {
    program.setArguments({});
    std::string out;
    ASSERT_EQ(program.run("wait 3\ncmd swarm.control.toggle\nwait 3\nquit\n", &out), 0) << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("swarm: control actions"), std::string::npos) << log;
    EXPECT_EQ(log.find("Swarm: replaying"), std::string::npos) << log;
}

TEST_F(SwarmProgramGlTest, SavedClustersAreMonitoredAheadOfTheReplayAndStopWithTheProgram) {
    seedClusters();
    // The first monitored cluster is the saved one, ahead of the replay.
    std::string script = "waituntil 30000 swarmsnapshot replay\ncmd swarm.control.toggle\n";
    script += "waituntil 30000 log swarm: control actions ENABLED for cluster 'cluster-1'\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_NE(log.find("Swarm: monitoring 'prod' through 1 candidate manager(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("Swarm: cluster 'orphan' has no usable candidate managers; not monitoring"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("'off'"), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_NE(log.find("Ovrin shutting down"), std::string::npos) << log;
}

TEST_F(SwarmProgramGlTest, WithMonitoringOffOnlyTheReplayRunsAndTakesTheCommands) {
    seedClusters();
    test::writeFile(program.config() / "settings.json", "{\"swarm.enabled\": false}\n");
    std::string script = kToggleOnReplay;
    script += "waituntil 30000 log swarm: control actions ENABLED for cluster 'replay'\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("Swarm: monitoring 'prod'"), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
}

} // namespace
} // namespace ovrin
