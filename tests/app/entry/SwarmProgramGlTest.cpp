// The swarm engine in the running program: a replay of captured frames given on the command line is monitored,
// and the control toggle allows and forbids changes on it, remembered in swarm.db across starts.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ovrin {
namespace {

// Without OVRIN_SOURCE_DIR the path is relative to the working directory, so the test must then be
// started from the source root.
std::filesystem::path replayFrames() {
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/data/swarm/replay";
}

// Counts matches that do not overlap, since each search resumes after the end of the last match.
// The part must not be empty: the position would then stop advancing and the loop would not end.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Without a display the whole test is skipped before the program starts. Otherwise the replay
// arguments are set here, ahead of each test body, which may replace them before calling run.
class SwarmProgramGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        program.setArguments({"--swarm-replay", replayFrames().string()});
    }

    // Must stay above program, which is built from its path; the folder is thereby also destroyed
    // after the program object. Two runs within one test share it, and that is how swarm.db
    // reaches the second start.
    test::TempDir dir{"ovrin-swarm-program"};
    test::ProgramUnderTest program{dir.path()};
};

// Waits for the first snapshot before toggling, because the toggle has no effect while there is no
// cluster.
constexpr const char* kToggleOnReplay =
    "waituntil 30000 swarmsnapshot replay\n"
    "cmd swarm.control.toggle\n";

TEST_F(SwarmProgramGlTest, TheReplayIsPolledAndTheToggleIsStoredForTheNextStart) {
    std::string script = kToggleOnReplay;
    script += "waituntil 30000 log swarm: control actions ENABLED for cluster 'replay'\n";
    script += "waituntil 30000 shows Changes allowed for this cluster\n";
    script += "quit\n";
    std::string out;
    // The script ends with quit, so run returns after the program has ended, and the log and
    // swarm.db are examined afterwards.
    ASSERT_EQ(program.run(script, &out), 0) << out;
    std::string log = program.log();
    EXPECT_NE(log.find("Swarm: replaying frames from " + replayFrames().string()), std::string::npos) << log;
    EXPECT_NE(log.find("Swarm: monitoring 'Swarm (replay)' from replay: "), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    // Exactly one line, so that a single toggle command is not carried out twice.
    EXPECT_EQ(occurrences(log, "swarm: control actions ENABLED for cluster 'replay'"), 1u) << log;
    EXPECT_TRUE(std::filesystem::exists(program.config() / "swarm.db"));

    // The flag came back from swarm.db: the same toggle now forbids changes.
    script = kToggleOnReplay;
    script += "waituntil 30000 log swarm: control actions disabled for cluster 'replay'\n";
    script += "waituntil 30000 shows Cluster is read-only again\n";
    script += "quit\n";
    // The second start gets the very same command as the first. Had the stored flag been lost, the
    // toggle would allow changes again and the line with "disabled" would not appear.
    ASSERT_EQ(program.run(script, &out), 0) << out;
    log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "swarm: control actions disabled for cluster 'replay'"), 1u) << log;
}

TEST_F(SwarmProgramGlTest, WithoutAnyClusterTheToggleDoesNothing) {
    // Replaces the replay arguments from SetUp, leaving the program without a cluster; the last
    // check confirms that no replay was started.
    program.setArguments({});
    std::string out;
    ASSERT_EQ(program.run("wait 3\ncmd swarm.control.toggle\nwait 3\nquit\n", &out), 0) << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("swarm: control actions"), std::string::npos) << log;
    EXPECT_EQ(log.find("Swarm: replaying"), std::string::npos) << log;
}

} // namespace
} // namespace ovrin
