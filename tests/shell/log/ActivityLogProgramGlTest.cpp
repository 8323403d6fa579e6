// The activity log's panel preference in the running program: read from the settings at start, shown by
// "view.activity_log", written back at exit together with the level filters.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace ovrin {
namespace {

struct PanelCase {
    const char* name;
    const char* script;
    bool shownAtExit;
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

class ActivityLogProgramGlTest : public ::testing::TestWithParam<PanelCase> {};

TEST_P(ActivityLogProgramGlTest, ThePanelPreferenceSurvivesTheRun) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir{"ovrin-activity-log"};
    test::ProgramUnderTest program(dir.path());
    test::writeFile(program.config() / "settings.json",
                    R"({"ui.show_activity_log": false, "ui.activity_log.show_debug": true})");
    std::string out;
    ASSERT_EQ(program.run(GetParam().script, &out), 0) << out;
    const auto settings = nlohmann::json::parse(test::readFile(program.config() / "settings.json"), nullptr, false);
    ASSERT_TRUE(settings.is_object()) << test::readFile(program.config() / "settings.json");
    EXPECT_EQ(settings.value("ui.show_activity_log", !GetParam().shownAtExit), GetParam().shownAtExit);
    EXPECT_EQ(settings.value("ui.activity_log.show_debug", false), true);
}

INSTANTIATE_TEST_SUITE_P(ActivityLog, ActivityLogProgramGlTest, ::testing::Values(
    PanelCase{"left hidden", "wait 5\nquit\n", false},
    PanelCase{"shown by its command", "wait 5\ncmd view.activity_log\nwait 5\nquit\n", true}));

// A reader following the log (Auto on) who hides the info lines and shows them again is still at the newest line:
// the rows came back above the view's old offset instead of leaving it in the middle of the log.
TEST(ActivityLogFilterGlTest, SwitchingALevelBackOnStaysAtTheNewestLine) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir{"ovrin-activity-log-filter"};
    test::ProgramUnderTest program(dir.path());
    test::writeFile(program.config() / "settings.json", R"({"ui.show_activity_log": true})");
    const auto shown = dir.path() / "shown.txt";
    // Each unknown command logs an error line: enough of them that the info lines and these fill several views.
    std::string script = "wait 10\n";
    for (int i = 0; i < 40; ++i) script += "cmd no.such.command." + std::to_string(i) + "\n";
    script += "wait 5\nclickon Info\nwait 5\nclickon Info\nwait 5\ndump logview " + shown.string() + "\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string rows = test::readFile(shown);
    ASSERT_FALSE(rows.empty()) << program.log();
    EXPECT_NE(rows.find("no.such.command.39"), std::string::npos) << "the view left the newest lines:\n" << rows;
}

} // namespace
} // namespace ovrin
