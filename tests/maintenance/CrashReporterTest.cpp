#include "app/platform/CrashHandler.h"
#include "app/platform/CrashSymbols.h"
#include "tests/maintenance/ReporterFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <regex>

namespace ovrin::test {
namespace {

using State = CrashReporter::State;
namespace fs = std::filesystem;

class CrashReporterTest : public ReporterFixture {};

TEST_F(CrashReporterTest, OffersTheNewestCrashFileAndOnlyFilesNamedLikeOne) {
    writeCrash("crash-20260101000000.json", 11, 300);
    const fs::path newest = writeCrash("crash-20260102000000.json", 6, 100);
    writeCrash("crash-20260103000000.json", 11, 200);
    // Never picked, however new.
    for (const char* other : {"crash.json", "Crash-1.json", "crash-1.JSON"}) writeCrash(other, 11, 0);
    fs::create_directories(crashDir() / "crash-dir.json");

    checkPendingReports();
    EXPECT_EQ(reporter().state(), State::Pending);
    EXPECT_TRUE(reporter().isCrashReport());
    EXPECT_EQ(reporter().pendingCrashPath(), newest.string());
    const auto report = nlohmann::json::parse(reporter().reportText());
    EXPECT_EQ(report["bundle_type"], "crash");
    EXPECT_EQ(report["crash"]["signal_name"], "SIGABRT");
}

TEST_F(CrashReporterTest, DisabledLeavesCrashFilesAloneAndAMissingFolderIsNoReport) {
    checkPendingReports();
    EXPECT_EQ(reporter().state(), State::Idle);

    const fs::path crash = writeCrash("crash-20260101000000.json");
    settings_.set("general.crash_reporting", std::string("disabled"));
    CapturedLog log;
    checkPendingReports();
    EXPECT_EQ(reporter().state(), State::Idle);
    EXPECT_TRUE(fs::exists(crash));
    EXPECT_EQ(log.count(spdlog::level::info, "Crash reporting disabled by settings"), 1);
}

TEST_F(CrashReporterTest, NotNowAndNeverAskAgainRemoveTheCrashFile) {
    const fs::path older = writeCrash("crash-20260101000000.json", 11, 100);
    const fs::path newer = writeCrash("crash-20260102000000.json", 11, 0);
    checkPendingReports();
    reporter().dismiss();
    EXPECT_EQ(reporter().state(), State::Idle);
    EXPECT_TRUE(reporter().reportText().empty());
    EXPECT_FALSE(fs::exists(newer));

    // The next start offers the next newest; "Never ask again" also turns reporting off.
    reporter_.reset();
    checkPendingReports();
    EXPECT_EQ(reporter().pendingCrashPath(), older.string());
    reporter().disableAndDismiss();
    EXPECT_FALSE(fs::exists(older));
    EXPECT_EQ(settings_.getString("general.crash_reporting"), "disabled");
}

TEST_F(CrashReporterTest, ASupportBundleReplacesAPendingCrashReportAndKeepsItsFile) {
    const fs::path crash = writeCrash("crash-20260101000000.json");
    checkPendingReports();
    settings_.set("general.crash_reporting", std::string("disabled"));
    generateSupportBundle(reporter());
    EXPECT_EQ(reporter().state(), State::Pending);
    EXPECT_FALSE(reporter().isCrashReport());
    EXPECT_TRUE(reporter().pendingCrashPath().empty());
    EXPECT_EQ(nlohmann::json::parse(reporter().reportText())["bundle_type"], "support");
    reporter().dismiss();
    EXPECT_TRUE(fs::exists(crash));
}

struct RealCrash {
    const char* childCase;
    int signal;
    const char* signalName;
    const char* function;  // a frame of the report names it
};

void PrintTo(const RealCrash& c, std::ostream* os) { *os << c.childCase; }

class RealCrashTest : public ReporterFixture, public ::testing::WithParamInterface<RealCrash> {};

// The file the handler wrote as the child died: "disabled" leaves it where it is; "ask" offers it with its signal's
// name and its frames.
TEST_P(RealCrashTest, TheNextStartReadsTheFileTheHandlerWrote) {
#ifndef OVRIN_CRASH_CHILD
    GTEST_SKIP() << "built without the crash handler's child program";
#else
    if (!crashHandlerSupported()) GTEST_SKIP() << "sanitizer build: the sanitizer reports crashes";
    const RealCrash& c = GetParam();
    std::string childOut;
    ASSERT_EQ(runCommand({OVRIN_CRASH_CHILD, dir_.path().string(), c.childCase}, &childOut), 128 + c.signal)
        << childOut;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(crashDir())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);

    settings_.set("general.crash_reporting", std::string("disabled"));
    checkPendingReports();
    EXPECT_EQ(reporter().state(), State::Idle);
    EXPECT_TRUE(fs::exists(files[0]));

    reporter_.reset();
    settings_.set("general.crash_reporting", std::string("ask"));
    checkPendingReports();
    ASSERT_EQ(reporter().state(), State::Pending);
    EXPECT_EQ(reporter().pendingCrashPath(), files[0].string());
    const auto crash = nlohmann::json::parse(reporter().reportText())["crash"];
    EXPECT_EQ(crash["signal"], c.signal);
    EXPECT_EQ(crash["signal_name"], c.signalName);
    ASSERT_TRUE(crash["stack_trace"].is_array());
    bool named = false;
    for (const auto& frame : crash["stack_trace"]) {
        const std::string line = frame.get<std::string>();
        named = named || line.find(c.function) != std::string::npos;
        // Every frame named (or marked unknown) at this start; the crashed process's mappings are not carried.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d+  0x[0-9a-f]+  \S.*)"))) << line;
    }
    EXPECT_TRUE(named) << crash.dump(2);
#endif
}

INSTANTIATE_TEST_SUITE_P(Child, RealCrashTest,
                         ::testing::Values(RealCrash{"null-write", SIGSEGV, "SIGSEGV", "crashByNullWrite"},
                                           RealCrash{"abort", SIGABRT, "SIGABRT", "crashByAbort"},
                                           RealCrash{"heap-corruption", SIGABRT, "SIGABRT", "corruptHeapAndFree"}),
                         [](const auto& info) {
                             std::string name = info.param.childCase;
                             std::erase(name, '-');
                             return name;
                         });

// The crashes besides the offered one: those still waiting their turn and those the handler removed to keep the
// newest. The report says how many; once it is dismissed the removed ones are not counted again.
TEST_F(CrashReporterTest, TheReportSaysHowManyMoreCrashesThereWere) {
    writeCrash("crash-20260101000000.json", 11, 300);
    writeCrash("crash-20260102000000.json", 11, 200);
    writeCrash("crash-20260103000000.json", 6, 0);
    writeFile(crashDir() / kCrashFilesNotKeptName, "10\n");
    checkPendingReports();
    ASSERT_EQ(reporter().state(), State::Pending);
    const auto report = nlohmann::json::parse(reporter().reportText());
    EXPECT_EQ(report["other_crashes"], (nlohmann::json{{"waiting", 2}, {"not_kept", 10}}));
    reporter().dismiss();
    EXPECT_FALSE(fs::exists(crashDir() / kCrashFilesNotKeptName));

    reporter_.reset();
    checkPendingReports();
    EXPECT_EQ(nlohmann::json::parse(reporter().reportText())["other_crashes"],
              (nlohmann::json{{"waiting", 1}, {"not_kept", 0}}));
}

// Naming a crash file's frames reads the crashed modules' symbol tables: it runs off the UI thread, whose start-up
// call returns with nothing changed yet; the report is made at the loop turn that takes the named files up. A support
// bundle asked for meanwhile keeps its page, and a reporter that goes while they are named leaves the files.
TEST_F(CrashReporterTest, TheFramesAreNamedOffTheUiThreadAndTheReportIsMadeAtALoopTurn) {
    const fs::path crash = writeCrash("crash-20260101000000.json");
    reporter().checkPendingReports();
    EXPECT_TRUE(reporter().namingFrames());
    EXPECT_EQ(reporter().state(), State::Idle);
    EXPECT_TRUE(reporter().reportText().empty());
    ASSERT_TRUE(waitUntil([&] {
        reporter().pollUpload();
        return reporter().state() == State::Pending;
    }));
    EXPECT_FALSE(reporter().namingFrames());
    EXPECT_EQ(reporter().pendingCrashPath(), crash.string());

    reporter_.reset();
    reporter().checkPendingReports();
    generateSupportBundle(reporter());
    ASSERT_TRUE(waitUntil([&] {
        reporter().pollUpload();
        return !reporter().namingFrames();
    }));
    EXPECT_FALSE(reporter().isCrashReport());
    EXPECT_EQ(nlohmann::json::parse(reporter().reportText())["bundle_type"], "support");

    reporter_.reset();
    reporter().checkPendingReports();
    reporter_.reset();
    EXPECT_TRUE(fs::exists(crash));
}

TEST_F(CrashReporterTest, TheEndpointLosesTrailingSlashesAndAnEmptyVariableMeansTheDefault) {
    {
        ScopedEnv env("OVRIN_CRASH_REPORT_BASE_URL", "http://127.0.0.1:9/base//");
        EXPECT_EQ(crashReportUrl(), "http://127.0.0.1:9/base/api/v1/crash-report/");
    }
    ScopedEnv env("OVRIN_CRASH_REPORT_BASE_URL", "");
    EXPECT_EQ(crashReportUrl().rfind("https://", 0), 0u);
    EXPECT_NE(crashReportUrl().find("/api/v1/crash-report/"), std::string::npos);
}

TEST_F(CrashReporterTest, UnderUiTestsNothingIsSentOffLoopback) {
    ScopedEnv uitest("OVRIN_UITEST", "1");
    ScopedEnv env("OVRIN_CRASH_REPORT_BASE_URL", "https://crash.example.invalid");
    generateSupportBundle(reporter());
    reporter().startUpload();
    ASSERT_TRUE(reporter().pollUpload());
    EXPECT_EQ(reporter().state(), State::Failed);
    EXPECT_EQ(reporter().lastError().rfind("Network error: ", 0), 0u);
}

} // namespace
} // namespace ovrin::test
