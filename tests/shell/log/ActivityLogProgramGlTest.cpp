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

// A reader who scrolled back in the log and switches the Debug chip on keeps reading the same line: the debug lines
// join around it instead of the view jumping to whatever now sits at the old offset.
TEST(ActivityLogFilterGlTest, SwitchingALevelKeepsTheLineTheReaderWasAt) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir{"ovrin-activity-log-filter"};
    test::ProgramUnderTest program(dir.path());
    test::writeFile(program.config() / "settings.json",
                    R"({"ui.show_activity_log": true, "ui.activity_log.show_debug": false})");
    const auto before = dir.path() / "before.txt", after = dir.path() / "after.txt";
    std::string out;
    ASSERT_EQ(program.run("wait 10\nclickon Auto\nwait 3\nwheel 640 720 3\nwait 3\ndump logview " + before.string() +
                              "\nclickon Debug\nwait 5\ndump logview " + after.string() + "\nquit\n",
                          &out),
              0)
        << out;
    const std::string shownBefore = test::readFile(before), shownAfter = test::readFile(after);
    const std::string topBefore = shownBefore.substr(0, shownBefore.find('\n'));
    ASSERT_FALSE(topBefore.empty()) << program.log();
    ASSERT_NE(topBefore.find("[INF]"), std::string::npos) << shownBefore;
    EXPECT_EQ(shownAfter.substr(0, shownAfter.find('\n')), topBefore) << "before:\n" << shownBefore << "after:\n"
                                                                      << shownAfter;
    EXPECT_NE(shownAfter.find("[DBG]"), std::string::npos) << "the debug lines show around it\n" << shownAfter;
}

} // namespace
} // namespace ovrin
