/*
 * Runs real child processes through runProcess and checks what comes back: the flags for started,
 * exited, timed out, cancelled and truncated, plus exit code, output, error text and duration.
 * Most tests take a request from shell(), change a field or two and compare the result; tables
 * drive the refusal, output cap and cancel cases. The time-out and cancel tests have their script
 * print process ids and then look those up under /proc, so they depend on Linux. Environment
 * variables and signal settings changed here belong to the whole test process or thread, and are
 * put back before the test ends.
 */
#include "app/platform/ProcessRunner.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// With sh -c, the first word after the script becomes $0, so the literal "sh" fills that slot and
// args begin at $1. For example, shell("echo $1", {"7"}) runs /bin/sh -c 'echo $1' sh 7 and prints
// 7.
ProcessRequest shell(const std::string& script, std::vector<std::string> args = {}) {
    ProcessRequest req;
    req.program = "/bin/sh";
    req.args = {"-c", script, "sh"};
    req.args.insert(req.args.end(), args.begin(), args.end());
    // Bounds a run that hangs; tests about time-outs or cancelling overwrite it.
    req.timeoutMs = 10000;
    return req;
}

struct RefusalCase {
    const char* program;
    const char* error;
};

class ProcessRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A refused run must not look like a successful one, hence -1 rather than 0 as the exit code, and
// no time spent.
TEST_P(ProcessRefusalTest, RefusesWithoutStarting) {
    ProcessRequest req;
    req.program = GetParam().program;
    const auto r = runProcess(req);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, GetParam().error);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.durationMs, 0);
}

// "./bin/sh" holds a slash but is still relative. "/bin/sh/x" uses a file as a directory, which
// the system reports differently from a missing name, yet both read as "No such file."
INSTANTIATE_TEST_SUITE_P(ProcessRunner, ProcessRefusalTest, ::testing::Values(
    RefusalCase{"", "No program was given."},
    RefusalCase{"sh", "The program must be an absolute path \u2014 a relative name resolves differently depending "
                      "on where Ovrin was started from."},
    RefusalCase{"./bin/sh", "The program must be an absolute path \u2014 a relative name resolves differently "
                            "depending on where Ovrin was started from."},
    RefusalCase{"/nonexistent/ovrin-tool", "No such file."},
    RefusalCase{"/bin/sh/x", "No such file."},
    RefusalCase{"/tmp", "That is a directory, not a program."}));

// The b goes to stderr between two writes to stdout, so "abc" comes out only if both streams land
// in one output in the order they were written.
TEST(ProcessRunnerTest, CapturesBothStreamsInOrderWithExitCode) {
    const auto r = runProcess(shell("printf a; printf b >&2; printf c; exit 3"));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.exited);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "abc");
    EXPECT_FALSE(r.truncated);
    EXPECT_TRUE(r.error.empty());
    EXPECT_GE(r.durationMs, 0);
}

// A for loop without a list walks the positional parameters, and the brackets make an empty
// argument visible as []. The shell parses the script text but not the values, so $(id) and * must
// come back as plain characters.
TEST(ProcessRunnerTest, ArgumentsArriveVerbatim) {
    const auto r = runProcess(shell("for a; do printf '[%s]' \"$a\"; done",
                                    {"a b", "", "q\"x", "back\\", "$(id)", "*", "; rm -rf /"}));
    EXPECT_EQ(r.output, "[a b][][q\"x][back\\][$(id)][*][; rm -rf /]");
}

// The ${name-unset} form prints "unset" just when the variable does not exist, which shows that
// the lower-case name was not confused with the upper-case one.
TEST(ProcessRunnerTest, EnvironmentAddsAndOverridesInheritedVariables) {
    test::ScopedEnv inherited("OVRIN_PR_INHERITED", "old");
    test::ScopedEnv kept("OVRIN_PR_KEPT", "kept");
    auto req = shell("printf '%s,%s,%s,%s' \"$OVRIN_PR_INHERITED\" \"$OVRIN_PR_KEPT\" \"$OVRIN_PR_NEW\" "
                     "\"${ovrin_pr_inherited-unset}\"");
    req.env = {{"OVRIN_PR_INHERITED", "new"}, {"OVRIN_PR_NEW", "a=b c"}};
    EXPECT_EQ(runProcess(req).output, "new,kept,a=b c,unset");

    req.env = {{"ovrin_pr_inherited", "lower"}};  // names are case-sensitive: added beside the inherited one
    // The new list replaced the earlier one, so the inherited value shows again and OVRIN_PR_NEW,
    // now unset, leaves nothing between its commas.
    EXPECT_EQ(runProcess(req).output, "old,kept,,lower");
}

TEST(ProcessRunnerTest, WorkingDirectory) {
    test::TempDir dir("ovrin-pr-cwd");
    auto req = shell("pwd -P");
    req.workingDir = dir.path().string();
    // pwd -P prints the path with links resolved, so the expected path has to be canonical too, in
    // case the temporary directory is reached through a link.
    EXPECT_EQ(runProcess(req).output, fs::canonical(dir.path()).string() + "\n");

    // An empty working directory means the child starts in the directory of the test process.
    req.workingDir.clear();
    EXPECT_EQ(runProcess(req).output, fs::canonical(fs::current_path()).string() + "\n");

    // The program itself is fine here; the start fails on the directory, and error 2 is ENOENT.
    req.workingDir = (dir / "missing").string();
    const auto r = runProcess(req);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, "Could not start the command (error 2).");
}

// Unlike the refusal table, this path is absolute and names an existing file, so the failure comes
// from the attempt to start it. Mode 0644 has no execute bit for anyone, which gives EACCES, 13,
// even when the tests run as root.
TEST(ProcessRunnerTest, ProgramThatCannotBeExecutedIsReported) {
    test::TempDir dir("ovrin-pr-noexec");
    test::writeFile(dir / "tool", "#!/bin/sh\necho hi\n");
    fs::permissions(dir / "tool", fs::perms(0644));
    ProcessRequest req;
    req.program = (dir / "tool").string();
    const auto r = runProcess(req);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, "Could not start the command (error 13).");
}

// The child writes produced bytes and the request allows cap; truncated is expected as soon as at
// least one byte was dropped.
struct CapCase {
    const char* name;
    int produced;
    uint64_t cap;
    bool truncated;
};

class ProcessOutputCapTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(ProcessOutputCapTest, KeepsTheFirstBytes) {
    const auto& c = GetParam();
    // The byte count arrives as $1; head emits that many zero bytes and tr turns them into
    // letters. The closing exit 0 keeps the exit code independent of how the pipeline ended.
    auto req = shell("head -c \"$1\" /dev/zero | tr '\\0' a; exit 0", {std::to_string(c.produced)});
    req.maxOutputBytes = c.cap;
    const auto r = runProcess(req);
    EXPECT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.exitCode, 0) << c.name;
    // With 11 bytes produced and a cap of 10, ten letters remain and truncated is set.
    EXPECT_EQ(r.output, std::string(std::min<uint64_t>(c.produced, c.cap), 'a')) << c.name;
    EXPECT_EQ(r.truncated, c.truncated) << c.name;
}

// Two million bytes exceed what a pipe holds by default on Linux (65536), so that child can exit
// normally only if reading goes on past the cap. The 60000 bytes do fit, so the child may be gone
// before they are read, and they must still be collected after its exit.
INSTANTIATE_TEST_SUITE_P(ProcessRunner, ProcessOutputCapTest, ::testing::Values(
    CapCase{"exactly the cap", 10, 10, false},
    CapCase{"one byte over", 11, 10, true},
    CapCase{"far over: the child is not blocked by a full pipe", 2'000'000, 1000, true},
    CapCase{"zero cap", 5, 0, true},
    CapCase{"all of a large burst written just before exit", 60000, 65536, false}));

// The script prints the shell's own pid and that of its background sleep, then waits. Killing the
// shell alone would leave the sleep running, which the /proc check at the end would notice.
TEST(ProcessRunnerTest, TimeoutStopsTheWholeGroupAndReapsTheChild) {
    auto req = shell("sleep 30 & echo \"$$ $!\"; wait");
    req.timeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    const auto r = runProcess(req);
    // Five seconds is far above the 300 ms time-out but far below the 30 s sleep, so passing means
    // the run did not wait for the sleep to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.error, "The command did not finish within its timeout and was stopped.");
    EXPECT_GE(r.durationMs, 300);

    int shellPid = 0, sleepPid = 0;
    ASSERT_EQ(std::sscanf(r.output.c_str(), "%d %d", &shellPid, &sleepPid), 2) << r.output;
    EXPECT_EQ(::waitpid(shellPid, nullptr, WNOHANG), -1);  // already reaped: no longer our child
    // The grandchild is killed too (it may linger briefly as a zombie of whoever adopts it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The stat line starts with pid, command name in parentheses and state. A process that is gone
    // has no such file, so the read fails and counts as not alive; state Z, a zombie, counts the
    // same.
    auto alive = [&] {
        std::ifstream stat("/proc/" + std::to_string(sleepPid) + "/stat");
        std::string pid, comm, state;
        return stat >> pid >> comm >> state && state != "Z";
    };
    while (alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive()) << "grandchild " << sleepPid << " still running";
}

// A cancel asks the whole group to end (SIGTERM): a command that honours it is gone at once, children included; one
// that ignores it is killed when the grace runs out. Either way the run ends well before its own time-out.
struct CancelCase {
    // Becomes part of a directory name and, through the generator below, the test's name, so it
    // must keep to letters, digits and underscores.
    const char* name;
    const char* script;
    // Lower bound, inclusive, and upper bound, exclusive, for the run's duration.
    int64_t atLeastMs;
    int64_t underMs;
};
class ProcessCancelTest : public ::testing::TestWithParam<CancelCase> {};

// Each script prints its child's pid and installs its trap, if it has one, before it creates the
// "started" file. The second thread sets the flag after seeing that file, so the cancel cannot
// arrive before the output or the trap is in place.
TEST_P(ProcessCancelTest, StopsTheGroupWellBeforeTheTimeOut) {
    const auto& c = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("ovrin-cancel-" + std::to_string(::getpid()) + c.name);
    fs::create_directories(dir);
    auto req = shell(c.script, {(dir / "started").string()});
    // One minute lies far above both upper bounds, so a run that ends in time was ended by the
    // cancel.
    req.timeoutMs = 60000;
    std::atomic<bool> cancel{false};
    req.cancel = &cancel;
    std::thread canceller([&] {
        while (!fs::exists(dir / "started")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    const auto r = runProcess(req);
    // The thread polls for a file in dir and refers to locals here, so it has to end before the
    // directory is removed.
    canceller.join();
    fs::remove_all(dir);
    EXPECT_TRUE(r.started) << c.name;
    EXPECT_TRUE(r.cancelled) << c.name;
    EXPECT_FALSE(r.exited) << c.name;
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.exitCode, -1) << c.name;
    EXPECT_EQ(r.error, "The command was cancelled and stopped.") << c.name;
    EXPECT_GE(r.durationMs, c.atLeastMs) << c.name;
    EXPECT_LT(r.durationMs, c.underMs) << c.name;

    int childPid = 0;
    ASSERT_EQ(std::sscanf(r.output.c_str(), "%d", &childPid), 1) << c.name << ": " << r.output;
    auto alive = [&] {
        std::ifstream stat("/proc/" + std::to_string(childPid) + "/stat");
        std::string pid, comm, state;
        return stat >> pid >> comm >> state && state != "Z";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive()) << c.name << ": the command's child " << childPid << " still runs";
}

// The first case must finish in less than the grace period, which shows SIGTERM was enough. In the
// second, both shells ignore SIGTERM, so the run has to last the whole grace period; the extra
// 3000 ms leaves room for the kill and a slow machine.
INSTANTIATE_TEST_SUITE_P(ProcessRunner, ProcessCancelTest, ::testing::Values(
    CancelCase{"honours", "sleep 60 & echo $!; touch \"$1\"; wait", 0, kStopGraceMs},
    CancelCase{"ignores", "trap '' TERM; sh -c 'trap \"\" TERM; while :; do sleep 1; done' & echo $!; touch \"$1\"; "
                          "while :; do sleep 1; done",
               kStopGraceMs, kStopGraceMs + 3000}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag is already set when the run begins, so nothing is executed, and the error text differs
// from that of a command stopped midway.
TEST(ProcessRunnerTest, ACancelBeforeTheStartRunsNothing) {
    auto req = shell("echo ran");
    std::atomic<bool> cancel{true};
    req.cancel = &cancel;
    const auto r = runProcess(req);
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "The command was cancelled before it started.");
}

TEST(ProcessRunnerTest, EndlessWritersStillEndTheRun) {
    auto req = shell("yes");
    // Long enough for the writer to start and fill the cap on a loaded machine.
    req.timeoutMs = 2000;
    auto r = runProcess(req);
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(r.truncated);
    // The cap was left at the request's default, and the output must fill it exactly.
    EXPECT_EQ(r.output.size(), req.maxOutputBytes);
    EXPECT_LT(r.durationMs, 5000);

    // The child exits at once but leaves a writer behind that holds the pipe open.
    req = shell("yes x & echo done");
    // The run must end with the child's exit and not with end-of-file on the pipe, which the
    // leftover writer holds back. Waiting for the pipe would use up these 5 s and miss the 2 s
    // bound below.
    req.timeoutMs = 5000;
    r = runProcess(req);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_LT(r.durationMs, 2000);
}

TEST(ProcessRunnerTest, ChildSeesOnlyItsStandardStreamsAndEmptyInput) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    // A number below 3 would be a standard stream, which the child is meant to have, and the check
    // would show nothing.
    ASSERT_GE(leaked, 3);
    // Even inside the pipeline, $$ is the main shell's pid. cat returns at once with no output
    // only if standard input is at its end, and "notty" confirms that input is no terminal.
    const auto r = runProcess(shell("ls /proc/$$/fd | tr '\\n' ' '; cat; test -t 0 || echo notty"));
    ::close(leaked);
    EXPECT_TRUE(r.exited);
    // The listing is of the shell's own descriptors (ls's directory handle is its own, in another process).
    EXPECT_EQ(r.output, "0 1 2 notty\n") << "leaked fd " << leaked;
}

// A process killed by a signal has no exit status of its own, so the result is 128 plus the signal
// number, here 137, and still counts as exited.
TEST(ProcessRunnerTest, DeathBySignalReadsAsShellStyleExitCode) {
    const auto r = runProcess(shell("kill -9 $$"));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 128 + 9);
}

// Ignored signals and the blocked mask both survive exec, so without a reset the child would
// inherit the two settings made here. grep is run directly, without a shell in between, and
// reports its own state. The settings are restored before the first assertion, since a failing
// ASSERT leaves the function at once.
TEST(ProcessRunnerTest, ChildStartsWithDefaultSignalHandling) {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);
    ProcessRequest req;
    req.program = "/bin/grep";
    req.args = {"-E", "^Sig(Ign|Blk)", "/proc/self/status"};
    const auto r = runProcess(req);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &old, nullptr);
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    ASSERT_EQ(std::sscanf(r.output.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << r.output;
    // Signals 1..31 only: the C library reserves some real-time signals for itself.
    EXPECT_EQ(blocked & 0x7FFFFFFFull, 0u) << r.output;
    // Signal n is bit n-1 of the mask: an inherited SIGPIPE (13) would show as 0x1000 here, and a
    // blocked SIGTERM (15) as 0x4000 above.
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << r.output;
}

TEST(ProcessRunnerTest, ParallelRunsDoNotMixOutput) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector does not reallocate and each thread writes to
    // its own element.
    std::vector<std::string> outputs(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([i, &outputs] { outputs[i] = runProcess(shell("echo $1", {std::to_string(i)})).output; });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(outputs[i], std::to_string(i) + "\n");
}

} // namespace
} // namespace ovrin
