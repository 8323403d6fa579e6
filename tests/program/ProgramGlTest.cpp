// The whole program, started as a user would start it, under the X server of the test run.
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>

namespace ovrin {
namespace {

// Runs the built program as a child process on a throwaway configuration folder and judges it from
// outside, by its exit status, its output, its log and the files it leaves behind. The fixture
// passes the folder and the script through environment variables, which a child copies when it
// starts, so a test must call script() before it launches the program. The tests cover a scripted
// quit, two startups that must fail, a termination signal, and an exit while a worker thread is
// stuck.
class ProgramGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        const char* bin = std::getenv("OVRIN_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        program = std::string(bin) + "/ovrin";
        config = dir / "config";
        // These variables outlive the test in this process; the overwrite flag of 1 lets each
        // SetUp replace the previous test's folder.
        setenv("OVRIN_CONFIG_DIR", config.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void script(const std::string& text) {
        test::writeFile(dir / "script.txt", text);
        setenv("OVRIN_UITEST", (dir / "script.txt").c_str(), 1);
    }
    std::string log() const { return test::readFile(config / "logs" / "ovrin.log"); }

    test::TempDir dir;
    std::filesystem::path config;
    std::string program;
};

TEST_F(ProgramGlTest, QuitScriptRunsTheWholeLifeAndExitsZero) {
    script("# start, draw a few frames, leave\nwait 3\nquit\n");
    std::string out;
    ASSERT_EQ(test::runCommand({program}, &out), 0) << out;

    const std::string l = log();
    // The script has three lines, but its "#" line does not count as a command, hence 2.
    std::vector<std::string> inOrder{"Ovrin starting", "Window created: ", "AppUiTest: loaded 2 commands from ",
                                     "Entering main loop", "Ovrin shutting down"};
    size_t at = 0;
    for (const auto& line : inOrder) {
        // Each search starts at the previous hit, so a message that is logged too early counts as
        // missing.
        auto found = l.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << l;
        at = found;
    }
    EXPECT_EQ(l.find("skipping network cleanup"), std::string::npos) << "no remote worker ran";
    EXPECT_TRUE(std::filesystem::exists(config / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(config / "window-state.json"));
    for (const auto& e : std::filesystem::directory_iterator(config))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
}

TEST_F(ProgramGlTest, StartupFailureExitsOneWithTheFatalLineAndWritesNoWindowState) {
    script("quit\n");
    std::filesystem::create_directories(config);
    // A regular file under this name keeps the log folder from being created, so the fatal line is
    // looked for in the captured output instead of log().
    test::writeFile(config / "logs", "a file where the log folder belongs");
    std::string out;
    EXPECT_EQ(test::runCommand({program}, &out), 1) << out;
    EXPECT_NE(out.find("Fatal error: "), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(config / "window-state.json"));
}

TEST_F(ProgramGlTest, UnopenableConnectionsDatabaseIsFatal) {
    script("quit\n");
    // A directory cannot be opened as a database file. The log folder stays usable here, so the
    // message is expected in the log.
    std::filesystem::create_directories(config / "connections.db");
    std::string out;
    EXPECT_EQ(test::runCommand({program}, &out), 1) << out;
    EXPECT_NE(log().find("Fatal error: "), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(config / "window-state.json"));
    EXPECT_FALSE(std::filesystem::exists(config / "settings.json"));
}

TEST_F(ProgramGlTest, TerminationSignalIsANormalShutdown) {
    // The 60 s wait outlasts the polling below (200 rounds of 50 ms, 10 s), so the script's own
    // quit cannot pass for the signal's effect.
    script("waitms 60000\nquit\n");
    test::Subprocess p({program}, true);
    // Wait until the loop runs, then ask the program to end as a service manager would.
    std::string line;
    bool looping = false;
    while (!looping && p.readLine(line, 20000)) looping = line.find("Entering main loop") != std::string::npos;
    ASSERT_TRUE(looping);
    kill(p.pid(), SIGTERM);
    // If the program never ends, -1 stays and WIFEXITED(-1) is false, so a timeout fails the
    // assertion below, as does death by the signal itself.
    int status = -1;
    for (int i = 0; i < 200; ++i) {
        if (const auto ended = p.exitStatus()) {
            status = *ended;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(log().find("Ovrin shutting down"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(config / "window-state.json"));
}

TEST_F(ProgramGlTest, ARemoteWorkerStuckInACallDoesNotHoldTheExit) {
    script("wait 3\nquit\n");
    setenv("OVRIN_UITEST_BLOCKED_REMOTEFS", "1", 1);
    test::Subprocess p({program}, true);
    // The child already has its copy; removing the variable keeps later tests from starting with a
    // blocked worker.
    unsetenv("OVRIN_UITEST_BLOCKED_REMOTEFS");
    std::string line;
    bool shuttingDown = false;
    while (!shuttingDown && p.readLine(line, 60000)) shuttingDown = line.find("Ovrin shutting down") != std::string::npos;
    ASSERT_TRUE(shuttingDown) << log();
    // Timing starts at the shutdown message, which leaves startup and the script out of the
    // measured span.
    const auto since = std::chrono::steady_clock::now();
    while (!p.exitStatus()) {
        ASSERT_LT(std::chrono::steady_clock::now() - since, std::chrono::seconds(30)) << "still running";
        // A zero timeout takes only the output that is ready, so unread lines do not pile up while
        // the child is exiting.
        while (p.readLine(line, 0)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto took = std::chrono::steady_clock::now() - since;
    const int status = *p.exitStatus();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The wait for the worker's threads is three seconds; without the exit step the process would never end.
    EXPECT_GE(took, std::chrono::milliseconds(2500));
    EXPECT_LT(took, std::chrono::seconds(10));
    const std::string l = log();
    EXPECT_NE(l.find("AppUiTest: started a remote file-system request that never returns"), std::string::npos) << l;
    // The counterpart of the quit test, where this message must be absent because no worker ran.
    EXPECT_NE(l.find("RemoteFs: a worker thread was still running at exit; skipping network cleanup"),
              std::string::npos)
        << l;
    EXPECT_TRUE(std::filesystem::exists(config / "window-state.json"));
}

} // namespace
} // namespace ovrin
