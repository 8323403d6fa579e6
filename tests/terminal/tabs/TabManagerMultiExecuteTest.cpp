// Multi-execute without a reachable server: what it refuses, what it opens and what the sidebar's request logs.
// Profiles point at a closed loopback port, so their tabs open and their connects fail.
#include "app/Events.h"
#include "tests/support/CapturedLog.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

ConnectionProfile unreachable(const std::string& name) {
    ConnectionProfile p;
    p.name = name;
    p.hostname = "127.0.0.1";
    p.port = 1;
    p.username = "nobody";
    return p;
}

struct NothingCase {
    const char* name;
    std::vector<int> ids;  // 0 stands for the stored profile
    std::string command;
};

void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.name; }

class MultiExecuteNothingTest : public ::testing::TestWithParam<NothingCase> {};

TEST_P(MultiExecuteNothingTest, SendsOpensAndLogsNothing) {
    const auto& c = GetParam();
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(unreachable("closed"));
    std::vector<int> ids = c.ids;
    for (auto& i : ids)
        if (i == 0) i = id;
    test::CapturedLog log;
    EXPECT_EQ(w.tabs->multiExecute(ids, c.command), 0) << c.name;
    EXPECT_EQ(w.tabs->tabCount(), 0u) << c.name;
    EXPECT_TRUE(log.empty()) << c.name << ": " << log.text();
}

INSTANTIATE_TEST_SUITE_P(TabManager, MultiExecuteNothingTest, ::testing::Values(
    NothingCase{"empty command", {0}, ""},
    NothingCase{"blanks, tabs and line ends", {0}, " \t\r\n \n"},
    NothingCase{"no connections", {}, "uptime"}));

// The count includes connections reached through tabs opened for them, before those tabs connect; a deleted
// connection is skipped with its warning and the others still get theirs.
TEST(TabManagerMultiExecute, TheRequestCountsNewTabsAndSkipsDeletedConnections) {
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(unreachable("closed"));
    test::CapturedLog log;
    w.bus.publish(Events::RunCommandRequest{{id, 4711, id}, "uptime"});
    EXPECT_EQ(w.tabs->tabCount(), 2u) << "a pane still connecting is not a live session";
    EXPECT_EQ(log.count(spdlog::level::warn, "Multi-execute: connection 4711 no longer exists, skipped"), 1);
    EXPECT_EQ(log.count(spdlog::level::info, "Multi-execute: dispatched to 2 connection(s): closed in a new tab "
                                             "\"closed\" (in the background); closed in a new tab \"closed (2)\""),
              1)
        << log.text();

    w.bus.publish(Events::RunCommandRequest{{4711}, "uptime"});
    EXPECT_EQ(log.count(spdlog::level::info, "Multi-execute: dispatched to 0 connection(s)"), 1) << log.text();
    EXPECT_EQ(w.tabs->tabCount(), 2u);
}

// Where each command went, as the user is told: the connection, its tab as the tab bar names it, and whether
// that tab is behind another.
TEST(TabManagerMultiExecute, TargetsNameTheConnectionAndTheTab) {
    test::TabManagerWorld w;
    const int first = w.connections.createProfile(unreachable("web"));
    const int second = w.connections.createProfile(unreachable("db"));
    std::vector<DispatchTarget> targets;
    EXPECT_EQ(w.tabs->multiExecute({first, second}, "uptime", &targets), 2);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].connection, "web");
    EXPECT_EQ(targets[0].tab, "web");
    EXPECT_TRUE(targets[0].newTab);
    EXPECT_TRUE(targets[0].background) << "the second tab opened after it is in front";
    EXPECT_EQ(targets[1].tab, "db");
    EXPECT_FALSE(targets[1].background);
}

struct DescribeCase {
    const char* name;
    std::vector<DispatchTarget> targets;
    const char* expected;
};

void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.name; }

class DescribeDispatchTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeDispatchTest, NamesEveryConnectionAndTab) {
    EXPECT_EQ(describeDispatch(GetParam().targets), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(TabManager, DescribeDispatchTest, ::testing::Values(
    DescribeCase{"none", {}, "no connection"},
    DescribeCase{"live, in front", {{"web", "web", false, false}}, "web in tab \"web\""},
    DescribeCase{"live, behind", {{"web", "web (2)", false, true}}, "web in tab \"web (2)\" (in the background)"},
    DescribeCase{"two, one new", {{"web", "web", false, true}, {"db", "db", true, false}},
                 "web in tab \"web\" (in the background); db in a new tab \"db\""}));

} // namespace
} // namespace ovrin
