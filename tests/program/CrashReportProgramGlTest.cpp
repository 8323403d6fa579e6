// The crash-report modal in the running program: a crash an earlier run left behind is offered at start-up, shown,
// sent to a loopback peer and closed; the Help menu's support bundle is offered after "Never ask again" too.
#include "tests/support/HttpServerSuite.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CrashReportProgramGlTest : public test::WithHttpServer<::testing::Test, test::HttpServer::Tls::Off> {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        // The handler's format: a signal 11 of an earlier run.
        fs::create_directories(crashFile.parent_path());
        test::writeFile(crashFile, "{\"signal\": 11, \"timestamp\": 1700000000}\n---\n0  0x401000  crashHere\n"
                                   "1  0x401100  main\n");
    }
    std::string path(const char* name) const { return (dir.path() / name).string(); }
    std::string log() const { return test::readFile(program.config() / "logs" / "ovrin.log"); }

    test::TempDir dir{"ovrin-crash-program"};
    test::ProgramUnderTest program{dir.path(), dir.path() / "home"};
    fs::path crashFile = program.config() / "crash" / "crash-20231114221320.json";
    test::ScopedEnv endpoint{"OVRIN_CRASH_REPORT_BASE_URL", server_ ? server_->baseUrl() + "/status/201" : ""};
};

TEST_F(CrashReportProgramGlTest, ALeftOverCrashIsOfferedShownSentAndClosed) {
    // A real crash in this configuration folder instead of the written one: the handler's child dies of SIGSEGV.
    fs::remove(crashFile);
    std::string childOut;
    EXPECT_EQ(test::runCommand({OVRIN_CRASH_CHILD, program.config().string(), "null-write"}, &childOut), 128 + 11)
        << childOut;
    std::vector<fs::path> crashes;
    for (const auto& entry : fs::directory_iterator(crashFile.parent_path()))
        if (entry.path().filename().string().rfind("crash-", 0) == 0) crashes.push_back(entry.path());
    ASSERT_EQ(crashes.size(), 1u) << childOut;
    crashFile = crashes.front();

    ASSERT_EQ(program.run("wait 3\nwaituntil 30000 shows Ovrin tripped over its own laces.\nwaitms 500\n"
                          "drawn " + path("first") + "\n"
                          "clickon View Report\nwaituntil 30000 drawn SIGSEGV\ndrawn " + path("report") + "\n"
                          "clickon Back\nwaituntil 30000 shows Send it\nclickon Send it\n"
                          "waituntil 60000 shows Got it — thanks for the lift!\nwaitms 500\ndrawn " + path("sent") +
                          "\nclickon Close\nwaituntil 30000 not shows Close\nwaitms 500\nquit\n"),
              0)
        << program.log();
    const std::string first = test::readFile(path("first"));
    for (const char* text : {"Ovrin tripped over its own laces.", "Send it", "View Report", "Not now",
                             "Never ask again"})
        EXPECT_TRUE(holds(first, text)) << text << "\n" << first;
    EXPECT_TRUE(holds(test::readFile(path("report")), "Report Contents"));
    EXPECT_TRUE(holds(test::readFile(path("sent")), "You just made the next build a little less busted."));
    EXPECT_FALSE(fs::exists(crashFile)) << "a sent report's crash file goes";
    bool copyKept = false;
    for (const auto& entry : fs::directory_iterator(crashFile.parent_path()))
        copyKept = copyKept || entry.path().filename().string().rfind("bundle-", 0) == 0;
    EXPECT_TRUE(copyKept) << "the copy of what was sent";
    const std::string l = log();
    EXPECT_TRUE(holds(l, "Crash report uploaded successfully")) << l;
    test::expectScriptRanClean(l);
}

TEST_F(CrashReportProgramGlTest, NeverAskAgainIsStoredAndTheHelpMenuStillMakesABundle) {
    ASSERT_EQ(program.run("wait 3\nwaituntil 30000 shows Never ask again\nclickon Never ask again\n"
                          "waituntil 30000 not shows Send it\nwaitms 800\n"
                          "clickon Help\nwaituntil 30000 shows Generate Support Bundle\n"
                          "clickon Generate Support Bundle\nwaituntil 30000 shows Bundle's all wrapped up.\n"
                          "waitms 500\ndrawn " + path("bundle") + "\nclickon Not now\n"
                          "waituntil 30000 not shows Send it\nquit\n"),
              0)
        << program.log();
    const std::string bundle = test::readFile(path("bundle"));
    for (const char* text : {"Bundle's all wrapped up.", "Send it", "View Report", "Not now"})
        EXPECT_TRUE(holds(bundle, text)) << text << "\n" << bundle;
    EXPECT_FALSE(holds(bundle, "Never ask again")) << bundle;
    const auto settings = nlohmann::json::parse(test::readFile(program.config() / "settings.json"));
    EXPECT_EQ(settings.value("general.crash_reporting", ""), "disabled");
    EXPECT_FALSE(fs::exists(crashFile)) << "dismissed with the question";
    test::expectScriptRanClean(log());
}

// A run that ends without its clean shut-down and without a crash file (killed here; a stack overflow on a thread of
// the OpenGL driver ends it the same way) is offered at the next start as an unexpected end: the log's tail of that
// run, scrubbed, and no frames. Escape puts the question off: it is asked again at the next start.
TEST_F(CrashReportProgramGlTest, AKilledRunIsOfferedAsAnUnexpectedEnd) {
    fs::remove(crashFile);
    program.start("wait 3\nwaitms 600000\n");
    ASSERT_TRUE(program.waitForLog("AppUiTest: loaded", 60000)) << program.log();
    const pid_t killed = program.pid();
    ::kill(killed, SIGKILL);
    ASSERT_EQ(program.waitForExit(30000), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(program.config() / "ovrin.running")) << "the killed run's mark";

    ASSERT_EQ(program.run("wait 3\nwaituntil 30000 shows Ovrin ended unexpectedly last time\nwaitms 500\n"
                          "drawn " + path("first") + "\nclickon View Report\nwaituntil 30000 shows Report Contents\n"
                          "waitms 500\ndrawn " + path("report") + "\nkey escape\n"
                          "waituntil 30000 not shows Report Contents\n"
                          // Once it has faded out, a second to show that it stays away.
                          "waituntil 30000 not drawn It stopped without its usual goodbye\nwaitms 1000\n"
                          "drawn " + path("after") + "\nquit\n"),
              0)
        << program.log();
    const std::string first = test::readFile(path("first"));
    for (const char* text : {"Ovrin ended unexpectedly last time", "Send it", "View Report", "Not now",
                             "Never ask again"})
        EXPECT_TRUE(holds(first, text)) << text << "\n" << first;
    const std::string report = test::readFile(path("report"));
    EXPECT_TRUE(holds(report, "unexpectedly")) << report;
    // The question's own words: the activity log may show its title in a log line.
    EXPECT_FALSE(holds(test::readFile(path("after")), "It stopped without its usual goodbye"))
        << "Escape closed the question and it stayed closed\n" << test::readFile(path("after"));
    EXPECT_FALSE(fs::exists(program.config() / "ovrin.running")) << "a clean quit leaves no mark";
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(crashFile.parent_path()))
        if (entry.path().filename().string().find("-ended-" + std::to_string(killed)) != std::string::npos)
            records.push_back(entry.path());
    ASSERT_EQ(records.size(), 1u) << "put off, not dismissed: offered again at the next start";
    const std::string l = log();
    EXPECT_TRUE(holds(l, "Ovrin ended unexpectedly last time: the report holds its log")) << l;
    test::expectScriptRanClean(l);
}

// The support bundle's dialog closes on Escape and stays closed; its report page wraps the log tail.
TEST_F(CrashReportProgramGlTest, TheSupportBundleClosesOnEscape) {
    fs::remove(crashFile);
    ASSERT_EQ(program.run("wait 3\ncmd help.generate_support_bundle\nwaituntil 30000 shows Bundle's all wrapped up.\n"
                          "clickon View Report\nwaituntil 30000 shows Report Contents\nwaitms 500\n"
                          "drawn " + path("report") + "\nkey escape\nwaituntil 30000 not shows Report Contents\n"
                          "waituntil 30000 not drawn Bundle's all wrapped up.\nwaitms 1500\n"
                          "drawn " + path("after") + "\nquit\n"),
              0)
        << program.log();
    EXPECT_TRUE(holds(test::readFile(path("report")), "log_tail"));
    const std::string after = test::readFile(path("after"));
    EXPECT_FALSE(holds(after, "Bundle's all wrapped up.")) << after;
    EXPECT_FALSE(holds(after, "Report Contents")) << after;
    test::expectScriptRanClean(log());
}

// Quitting while a report is on its way to a peer that answers only after a minute does not wait for it; the report
// stays for the next start.
TEST_F(CrashReportProgramGlTest, QuitDuringAnUploadIsImmediateAndKeepsTheCrashFile) {
    const test::ScopedEnv slow("OVRIN_CRASH_REPORT_BASE_URL", server_->baseUrl() + "/delay/60000");
    program.start("wait 3\nwaituntil 30000 shows Send it\nclickon Send it\nwaituntil 30000 shows Sending it over…\n"
                  "waituntil 30000 log Uploading crash report to\nwaitms 500\nquit\n");
    ASSERT_TRUE(program.waitForLog("Uploading crash report to", 60000)) << program.log();
    // The script quits half a second later; a wait for the upload would take the peer's minute or the 30 s time-out.
    const auto asked = std::chrono::steady_clock::now();
    const int status = program.waitForExit(90000);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count() / 1000.0;
    ASSERT_EQ(status, 0) << program.log();
    EXPECT_LT(seconds, 10) << "the upload was waited for\n" << program.log();
    EXPECT_TRUE(fs::exists(crashFile)) << "an unsent report is offered again";
    test::expectScriptRanClean(log());
}

// With reporting disabled a crash is neither offered nor removed, the support bundle is still there, and the
// settings page offers the setting's three choices.
TEST_F(CrashReportProgramGlTest, DisabledLeavesTheCrashFileAndTheBundleStillOpens) {
    fs::create_directories(program.config());
    test::writeFile(program.config() / "settings.json", nlohmann::json{{"general.crash_reporting", "disabled"}}.dump());
    ASSERT_EQ(program.run("wait 3\ndrawn " + path("start") + "\nclickon Help\n"
                          "waituntil 30000 shows Generate Support Bundle\nclickon Generate Support Bundle\n"
                          "waituntil 30000 shows Bundle's all wrapped up.\nclickon Not now\n"
                          "waituntil 30000 not shows Send it\nwaitms 500\n"
                          // The setting's row, with its three choices.
                          "cmd view.settings\nwaituntil 30000 shows Appearance\nclickon General\n"
                          "waituntil 30000 shows Crash Reporting\nclickon Never send\n"
                          "waituntil 30000 shows Ask each time\nwaitms 300\ndrawn " + path("choices") + "\n"
                          "key escape\nwaitms 500\nkey escape\nwaitms 500\nquit\n"),
              0)
        << program.log();
    EXPECT_FALSE(holds(test::readFile(path("start")), "Ovrin tripped over its own laces."));
    EXPECT_TRUE(fs::exists(crashFile));
    const std::string choices = test::readFile(path("choices"));
    for (const char* text : {"Ask each time", "Always send", "Never send"})
        EXPECT_TRUE(holds(choices, text)) << text << "\n" << choices;
    const std::string l = log();
    EXPECT_TRUE(holds(l, "Crash reporting disabled by settings")) << l;
    test::expectScriptRanClean(l);
}

} // namespace
} // namespace ovrin
