#include "app/platform/WatchedStart.h"

#include "app/platform/UniqueFd.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using Outcome = WatchedStart::Outcome;

WatchedStart watchShell(const std::string& script, int timeoutMs) {
    std::string shell = "/bin/sh", flag = "-c", text = script;
    char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
    return startAndWatch(shell, argv, timeoutMs);
}

// A child the watch left running is ended and reaped by the test.
void endChild(const WatchedStart& start) {
    if (start.pid <= 0) return;
    ::kill(start.pid, SIGKILL);
    ::waitpid(start.pid, nullptr, 0);
}

struct WatchCase {
    const char* name;
    const char* script;
    int timeoutMs;
    Outcome outcome;
    int code;
    const char* failure;  // watchedStartFailure's sentence
};

void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.name;
}

class WatchedStartTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchedStartTest, TellsHowTheStartWent) {
    const WatchCase& c = GetParam();
    const auto begun = std::chrono::steady_clock::now();
    const WatchedStart start = watchShell(c.script, c.timeoutMs);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(start.outcome, c.outcome);
    EXPECT_EQ(start.code, c.code);
    EXPECT_EQ(watchedStartFailure(start), c.failure);
    EXPECT_GT(start.pid, 0);
    if (c.outcome == Outcome::StillStarting) {
        EXPECT_GE(tookMs, c.timeoutMs);
        EXPECT_LT(tookMs, c.timeoutMs + 2000);
        // Left running, not reaped.
        EXPECT_EQ(::waitpid(start.pid, nullptr, WNOHANG), 0);
    } else {
        // An answer or an end is seen at once, long before the time given runs out.
        EXPECT_LT(tookMs, 10000);
    }
    endChild(start);
}

INSTANTIATE_TEST_SUITE_P(
    Children, WatchedStartTest,
    ::testing::Values(
        WatchCase{"ReportsAndRunsOn", "echo started >&3; exec sleep 30", 60000, Outcome::Started, 0, ""},
        WatchCase{"ReportsAndQuits", "echo started >&\"$OVRIN_START_REPORT_FD\"", 60000, Outcome::Started, 0, ""},
        WatchCase{"ExitsAtOnce", "exit 3", 60000, Outcome::Exited, 3, "exit status 3"},
        WatchCase{"Crashes", "kill -SEGV $$", 60000, Outcome::Signalled, SIGSEGV,
                  "killed by signal 11 (Segmentation fault)"},
        WatchCase{"ClosesTheChannelThenExits", "exec 3>&-; sleep 0.3; exit 5", 60000, Outcome::Exited, 5,
                  "exit status 5"},
        WatchCase{"NeverReports", "exec sleep 30", 400, Outcome::StillStarting, 0, ""},
        WatchCase{"ClosesTheChannelAndNeverEnds", "exec 3>&-; exec sleep 30", 400, Outcome::StillStarting, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WatchedStart, AProgramTheSystemCannotStartIsNamedWithWhy) {
    test::TempDir dir("ovrin-watched");
    const fs::path notAProgram = dir / "ovrin";
    test::writeFile(notAProgram, "\x7f" "ELF broken");
    fs::permissions(notAProgram, fs::perms(0755));
    const struct {
        std::string path;
        const char* why;
    } cases[] = {{(dir / "missing").string(), "No such file or directory"},
                 {notAProgram.string(), "Exec format error"}};
    for (const auto& c : cases) {
        std::string arg0 = c.path;
        char* argv[] = {arg0.data(), nullptr};
        const WatchedStart start = startAndWatch(c.path, argv, 60000);
        EXPECT_EQ(start.outcome, Outcome::NotStarted) << c.path;
        EXPECT_EQ(watchedStartFailure(start), "Could not start " + c.path + ": " + c.why);
    }
}

// The started program's side: the descriptor leaves the environment, is kept from its own children, and hears one
// report; a variable naming anything but a socket is dropped without a byte written.
TEST(WatchedStart, TheStartedProgramReportsOnceThroughTheDescriptorItWasGiven) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd watcher(pair[0]);
    {
        test::ScopedEnv env(kStartReportVariable, std::to_string(pair[1]));
        takeStartReportChannel();
        EXPECT_EQ(std::getenv(kStartReportVariable), nullptr);
    }
    EXPECT_EQ(::fcntl(pair[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    reportStarted();
    reportStarted();
    char buffer[32] = {};
    EXPECT_EQ(::recv(watcher.get(), buffer, sizeof buffer, 0), 8);
    EXPECT_STREQ(buffer, "started\n");
    EXPECT_EQ(::recv(watcher.get(), buffer, sizeof buffer, 0), 0) << "closed after its one report";

    test::TempDir dir("ovrin-watched-file");
    UniqueFd file(::open((dir / "log").c_str(), O_WRONLY | O_CREAT, 0600));
    for (const std::string& value : {std::to_string(file.get()), std::string("3x"), std::string("")}) {
        test::ScopedEnv env(kStartReportVariable, value);
        takeStartReportChannel();
        EXPECT_EQ(std::getenv(kStartReportVariable), nullptr) << value;
        reportStarted();
    }
    EXPECT_EQ(fs::file_size(dir / "log"), 0u);
}

// A start that hands over to the program on disk (exec) gives it the unused descriptor, open and named in the
// environment again, so the watcher hears from the program that goes on.
TEST(WatchedStart, AProgramThatHandsOverPassesTheChannelOn) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd watcher(pair[0]);
    const std::string fd = std::to_string(pair[1]);
    {
        test::ScopedEnv env(kStartReportVariable, fd);
        takeStartReportChannel();
        passStartReportChannelOn();
        ASSERT_NE(std::getenv(kStartReportVariable), nullptr);
        EXPECT_EQ(std::getenv(kStartReportVariable), fd);
        EXPECT_EQ(::fcntl(pair[1], F_GETFD) & FD_CLOEXEC, 0) << "kept across the exec";
        // What the exec'd program does: its own start reports through the same descriptor.
        EXPECT_EQ(std::system("echo started >&\"$OVRIN_START_REPORT_FD\""), 0);
    }
    ::close(pair[1]);
    char buffer[32] = {};
    EXPECT_EQ(::recv(watcher.get(), buffer, sizeof buffer, 0), 8);
    EXPECT_STREQ(buffer, "started\n");
    reportStarted();  // this program's own report went with the descriptor
}

} // namespace
} // namespace ovrin
