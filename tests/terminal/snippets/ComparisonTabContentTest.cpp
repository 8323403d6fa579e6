// Merging the hosts' tables, and the comparison tab's own account of runs that end without output.
#include "terminal/snippets/ComparisonTabContent.h"

#include "ssh/SshTransport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// An empty error marks a host whose table takes part in the merge.
ComparisonHostResult host(std::string label, Names columns, Rows rows, std::string error = {}) {
    return {std::move(label), std::move(columns), std::move(rows), std::move(error)};
}

struct MergeCase {
    const char* name;
    std::vector<ComparisonHostResult> results;
    Names columns;
    Rows rows;
};

// Failure messages show the case name instead of the bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeHostResultsTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeHostResultsTest, PutsEveryCellUnderItsColumnName) {
    const auto& c = GetParam();
    const ComparisonTable merged = mergeHostResults(c.results);
    EXPECT_EQ(merged.columns, c.columns);
    EXPECT_EQ(merged.rows, c.rows);
}

// The merged table starts with a Server column holding the host's label, unless the host reports a
// Server column itself: web1's "db-a" then replaces the label. Other columns are matched by exact
// name, so web2's row "3", "4" lands under B and C and leaves A empty. A host with an error adds
// neither rows nor column names, even when it has rows, as web1 with "exit code 3" does.
INSTANTIATE_TEST_SUITE_P(
    Comparison, MergeHostResultsTest,
    ::testing::Values(
        MergeCase{"UnionInOrderOfFirstAppearance",
                  {host("web1", {"A", "B"}, {{"1", "2"}}), host("web2", {"B", "C"}, {{"3", "4"}, {"5", "6"}})},
                  {"Server", "A", "B", "C"},
                  {{"web1", "1", "2", ""}, {"web2", "", "3", "4"}, {"web2", "", "5", "6"}}},
        MergeCase{"HostColumnNamedServerFillsTheFirstColumn",
                  {host("web1", {"Server", "Load"}, {{"db-a", "0.5"}}), host("web2", {"Load"}, {{"0.7"}})},
                  {"Server", "Load"},
                  {{"db-a", "0.5"}, {"web2", "0.7"}}},
        MergeCase{"RepeatedColumnKeepsTheLaterCell", {host("web1", {"A", "A"}, {{"first", "second"}})},
                  {"Server", "A"}, {{"web1", "second"}}},
        MergeCase{"ColumnNamesCompareCaseSensitively", {host("web1", {"a", "A"}, {{"x", "y"}})},
                  {"Server", "a", "A"}, {{"web1", "x", "y"}}},
        MergeCase{"ShortRowLeavesTheRestEmpty", {host("web1", {"A", "B"}, {{"1"}})}, {"Server", "A", "B"},
                  {{"web1", "1", ""}}},
        MergeCase{"HostsWithAnErrorAddNothing",
                  {host("web1", {"A"}, {{"1"}}, "exit code 3"), host("web2", {}, {}, "Transport stopped")},
                  {"Server"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A transport whose network thread never runs: its exec requests wait until stop() fails them.
struct IdleTransport {
    SshTransport transport{nullptr, nullptr};
};

TEST(ComparisonTabContentTest, AHostWhoseSessionStopsIsListedWithWhyAndTheRestStayListed) {
    // Created before the tab, because the tab logs its first message while it is being
    // constructed.
    test::CapturedLog log;
    IdleTransport web;
    Snippet snippet;
    snippet.name = "Disk";
    snippet.command = "df -h";
    snippet.tableMode = 1;
    // The last argument names hosts that are only reported: db1 appears in the status text but
    // starts no run, so one run is pending.
    ComparisonTabContent content(snippet, {{"web1", &web.transport}}, {"db1"});
    EXPECT_EQ(content.kind(), ITabContent::Comparison);
    EXPECT_EQ(content.title(), "Disk");
    EXPECT_FALSE(content.hasActiveSession());
    EXPECT_EQ(content.pending(), 1u);
    EXPECT_TRUE(log.contains("Comparison: running snippet \"Disk\" on 1 host(s)")) << log.text();

    // Polling must return at once: the run cannot complete before the stop() below, so waiting
    // here would hang the test.
    EXPECT_FALSE(content.pollResults()) << "a run still in flight is not waited for";
    EXPECT_FALSE(content.hasResultsReady());
    EXPECT_EQ(content.statusText(), "Running on 1 more host(s)…  •  not included: db1 (no live session)");

    web.transport.stop();
    // The failure is there as soon as stop() returns, so no wait is needed. This call only looks;
    // pollResults takes the result, after which nothing is ready any more.
    EXPECT_TRUE(content.hasResultsReady()) << "the main loop draws a frame for a finished run";
    ASSERT_TRUE(content.pollResults());
    EXPECT_FALSE(content.hasResultsReady());
    EXPECT_EQ(content.pending(), 0u);
    // web1 was run and failed, so it counts as a host and is also listed with its reason; db1 is
    // listed but not counted.
    EXPECT_EQ(content.statusText(),
              "0 row(s) from 1 host(s)  •  not included: web1 (Transport stopped), db1 (no live session)");
    // The Server column is present even when no host delivered a row.
    EXPECT_EQ(content.table().columns, Names{"Server"});
    EXPECT_TRUE(content.table().rows.empty());
    EXPECT_EQ(log.count(spdlog::level::warn, "Comparison: web1 — Transport stopped"), 1);
    EXPECT_TRUE(log.contains("Comparison: snippet \"Disk\" finished — 0 row(s) from 1 host(s)")) << log.text();
    EXPECT_FALSE(content.pollResults()) << "a taken result is not taken twice";
}

TEST(ComparisonTabContentTest, ResultsArrivingAfterTheTabIsGoneAreDiscarded) {
    IdleTransport web;
    Snippet snippet;
    snippet.tableMode = 1;
    // Held by pointer so that the test can destroy the tab before the transport. The snippet has
    // no name, so the title falls back to "Comparison".
    auto content = std::make_unique<ComparisonTabContent>(snippet, std::vector<ComparisonTarget>{{"web1", &web.transport}},
                                                          std::vector<std::string>{});
    EXPECT_EQ(content->title(), "Comparison");
    // The run must still be pending here. Stopping the transport first would finish it while the
    // tab exists, and the late arrival would go untested.
    content.reset();
    web.transport.stop();  // fulfils the run's promise after its reader went away
}

} // namespace
} // namespace ovrin
