// What the next start finds after a run that ended in each of the ways a run ends: a child program starts as the
// program does (crash handler, lock, run mark), writes its last log lines and ends; then a start here marks the
// folder, logs a line of its own, and the crash reporter looks, as the program's start does.
#include "maintenance/RunMarker.h"

#include "app/platform/CrashHandler.h"
#include "tests/maintenance/ReporterFixture.h"
#include "tests/support/Subprocess.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;

// How a child run ends; a row is one or more of them in turn.
enum class End { Clean, Fatal, Killed, Crash, ForeignOverflow, SecondInstanceWhileKilledOneRuns, StartCutAfterRecord };

enum class Offer { Nothing, Crash, EndedUnexpectedly };

struct EndCase {
    const char* name;
    std::vector<End> runs;
    Offer offer;
    bool recordedByNextStart;
    int records;           // records of unexpected ends in the crash folder afterwards
    int crashFiles;        // crash files the handler wrote
    const char* tailFrom;  // the child case whose last line ends the offered report's log tail
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class RunMarkerTest : public ReporterFixture, public ::testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override {
#ifndef OVRIN_RUN_MARKER_CHILD
        GTEST_SKIP() << "built without the run mark's child program";
#endif
        if (!crashHandlerSupported()) GTEST_SKIP() << "sanitizer build: the sanitizer reports crashes";
        fs::create_directories(dir_ / "logs");
        settings_.set("general.crash_reporting", std::string("ask"));
    }

    std::vector<std::string> child(const char* which) const {
#ifdef OVRIN_RUN_MARKER_CHILD
        return {OVRIN_RUN_MARKER_CHILD, dir_.path().string(), which};
#else
        return {};
#endif
    }
    int runChild(const char* which) const { return runCaptured(child(which), {}, 60000).exitCode; }

    // A child that marks the folder and waits, killed as a power button or the OOM killer would.
    void runKilled() {
        Subprocess waiting(child("wait"), true);
        std::string line;
        ASSERT_TRUE(waiting.readLine(line, 30000));
        ASSERT_EQ(line, "marked");
        lastKilledPid_ = waiting.pid();
        ::kill(waiting.pid(), SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return waiting.exitStatus().has_value(); }));
    }

    void run(End end) {
        switch (end) {
        case End::Clean: EXPECT_EQ(runChild("clean"), 0); break;
        case End::Fatal: EXPECT_EQ(runChild("fatal"), 1); break;
        case End::Killed: runKilled(); break;
        case End::Crash: EXPECT_EQ(runChild("crash"), 128 + SIGSEGV); break;
        case End::ForeignOverflow: EXPECT_EQ(runChild("foreign-overflow"), 128 + SIGSEGV); break;
        case End::SecondInstanceWhileKilledOneRuns: {
            Subprocess first(child("wait"), true);
            std::string line;
            ASSERT_TRUE(first.readLine(line, 30000));
            // The second start finds the folder locked and leaves the first one's mark alone.
            EXPECT_EQ(runChild("clean"), 2);
            lastKilledPid_ = first.pid();
            ::kill(first.pid(), SIGKILL);
            ASSERT_TRUE(waitUntil([&] { return first.exitStatus().has_value(); }));
            break;
        }
        case End::StartCutAfterRecord: {
            // A start that recorded the killed run's end and was killed before its own mark replaced that run's:
            // the folder as it left it.
            runKilled();
            const fs::path mark = dir_ / RunMarker::kFileName;
            const std::string killedMark = readFile(mark);
            ASSERT_TRUE(RunMarker::begin(dir_.path().string()).recordedUnexpectedEnd());
            writeFile(mark, killedMark);
            break;
        }
        }
    }

    // The next start: the mark, a line of its own in the log, and the reporter's look at the crash folder.
    bool nextStart() {
        const bool recorded = RunMarker::begin(dir_.path().string()).recordedUnexpectedEnd();
        std::ofstream(dir_ / "logs" / "ovrin.log", std::ios::app) << "[2026-12-17 11:00:00.000] [info] next start\n";
        checkPendingReports();
        return recorded;
    }

    int countFiles(const std::string& part) const {
        int n = 0;
        if (!fs::exists(crashDir())) return 0;
        for (const auto& entry : fs::directory_iterator(crashDir())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("crash-", 0) == 0 && (name.find("-ended-") != std::string::npos) == (part == "ended")) ++n;
        }
        return n;
    }

    pid_t lastKilledPid_ = 0;
};

TEST_P(RunMarkerTest, TheNextStartOffersWhatTheEndLeft) {
    const EndCase& c = GetParam();
    for (const End end : c.runs) ASSERT_NO_FATAL_FAILURE(run(end));
    EXPECT_EQ(nextStart(), c.recordedByNextStart);
    EXPECT_EQ(countFiles("ended"), c.records);
    EXPECT_EQ(countFiles("crash"), c.crashFiles);

    switch (c.offer) {
    case Offer::Nothing: EXPECT_EQ(reporter().state(), CrashReporter::State::Idle); return;
    case Offer::Crash:
        ASSERT_EQ(reporter().state(), CrashReporter::State::Pending);
        EXPECT_FALSE(reporter().endedUnexpectedly());
        return;
    case Offer::EndedUnexpectedly: break;
    }
    ASSERT_EQ(reporter().state(), CrashReporter::State::Pending);
    ASSERT_TRUE(reporter().isCrashReport());
    EXPECT_TRUE(reporter().endedUnexpectedly());
    const auto report = nlohmann::json::parse(reporter().reportText());
    EXPECT_EQ(report["bundle_type"], "crash");
    EXPECT_EQ(report["crash"]["ended"], "unexpectedly");
    EXPECT_EQ(report["crash"]["stack_trace"], nlohmann::json::array()) << "no frames";
    EXPECT_GT(report["crash"]["started"].get<int64_t>(), 0);
    // The ended run's last lines, scrubbed; not the lines of the start that found it.
    const std::string tail = report["log_tail"];
    const std::string last = "child " + std::string(c.tailFrom) + " last line\n";
    ASSERT_GE(tail.size(), last.size()) << tail;
    EXPECT_EQ(tail.substr(tail.size() - last.size()), last) << tail;
    EXPECT_EQ(tail.find("Hunter2Child"), std::string::npos) << tail;
    EXPECT_EQ(tail.find("next start"), std::string::npos) << tail;
    if (lastKilledPid_ > 0) {
        EXPECT_NE(reporter().pendingCrashPath().find("-ended-" + std::to_string(lastKilledPid_) + ".json"),
                  std::string::npos)
            << reporter().pendingCrashPath();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunMarkerTest,
    ::testing::Values(
        EndCase{"QuitCleanly", {End::Clean}, Offer::Nothing, false, 0, 0, ""},
        EndCase{"KilledWhileRunning", {End::Killed}, Offer::EndedUnexpectedly, true, 1, 0, "wait"},
        EndCase{"StackOverflowOnAThreadWithoutAnAlternateStack", {End::ForeignOverflow}, Offer::EndedUnexpectedly,
                true, 1, 0, "foreign-overflow"},
        EndCase{"EndedByAFatalError", {End::Fatal}, Offer::EndedUnexpectedly, true, 1, 0, "fatal"},
        // The crash file and the mark are both left: the crash is offered, and once.
        EndCase{"CrashedWithACrashFile", {End::Crash}, Offer::Crash, false, 0, 1, ""},
        EndCase{"ASecondInstanceAtOnce", {End::SecondInstanceWhileKilledOneRuns}, Offer::EndedUnexpectedly, true, 1,
                0, "wait"},
        // Recorded again under the same name: one report.
        EndCase{"AStartKilledAfterItRecordedTheEnd", {End::StartCutAfterRecord}, Offer::EndedUnexpectedly, true, 1,
                0, "wait"},
        // The start killed during its start-up ended unexpectedly too: both ends are kept, the newest offered.
        EndCase{"AStartKilledDuringItsStartUp", {End::Killed, End::Killed}, Offer::EndedUnexpectedly, true, 2, 0,
                "wait"},
        // Recorded by the clean run's start; its tail ends where the killed run's lines did.
        EndCase{"CleanAfterAKill", {End::Killed, End::Clean}, Offer::EndedUnexpectedly, false, 1, 0, "wait"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ovrin::test
