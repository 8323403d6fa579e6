// Comparison tabs over real sessions: one snippet runs on every chosen connection's live session and the outputs
// meet in one table; hosts that fail, have no session or answer too much are named instead of included.
#include "app/Events.h"
#include "lumo/controls/Table.h"
#include "terminal/tabs/TabHostContext.h"
#include "terminal/snippets/ComparisonTabContent.h"
#include "terminal/tabs/TabManager.h"
#include "app/WindowState.h"
#include "terminal/tabs/TerminalPane.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// A login can take minutes on a machine whose every core is busy.
constexpr int kPatienceMs = 300000;

// Searches depth first and tests a widget before its children, so the first table in tree order
// wins; null if there is none. The pointer belongs to the scene it was found in and dies with it.
lumo::Table* findTable(lumo::Widget& widget) {
    if (auto* table = dynamic_cast<lumo::Table*>(&widget)) return table;
    for (auto& child : widget.children)
        if (auto* table = findTable(*child)) return table;
    return nullptr;
}

class TabManagerComparisonSshdTest : public test::SshdTest {
protected:
    test::SshdServer::Options options() const override { return {.extraConfig = test::kPlainShellConfig}; }
    void SetUp() override {
        test::SshdTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the world would be built on a server that did not start.
        if (HasFatalFailure()) return;
        world = std::make_unique<test::TabManagerWorld>();
    }
    void TearDown() override {
        // The world goes before the server, so its sessions are ended while the server still
        // exists. Resetting an empty pointer does nothing, which covers a failed SetUp and a test
        // that has already reset the world itself.
        world.reset();
        test::SshdTest::TearDown();
    }
    TabManager& tabs() { return *world->tabs; }

    int addProfile(const test::SshdServer& host, const std::string& name) {
        return world->connections.createProfile(test::keyProfile(host, name));
    }
    // A terminal tab for the profile with its session connected.
    void connect(int profileId) {
        world->bus.publish(Events::ConnectRequest{profileId});
        TerminalPane* pane = tabs().focusedTerminalPane();
        ASSERT_NE(pane, nullptr);
        // Waits for the pane to leave Connecting rather than to be connected, so a failed login
        // ends the wait early and its status message gets reported.
        ASSERT_TRUE(test::pumpUntil(tabs(), [&] { return pane->state != TerminalPane::Connecting; }, kPatienceMs));
        ASSERT_TRUE(pane->connected) << pane->statusMessage;
    }
    // Null for an unknown tab as well as for a tab with other content. The tab owns the content,
    // so the pointer must not be used once the tab is closed.
    ComparisonTabContent* comparison(uint32_t tabId) {
        TabEntry* tab = tabs().findTab(tabId);
        return tab ? dynamic_cast<ComparisonTabContent*>(tab->content.get()) : nullptr;
    }
    // Takes results as the shell's per-frame update does, until all but `remaining` hosts have answered.
    bool finish(ComparisonTabContent& content, size_t remaining = 0) {
        // The count has to be seen at exactly `remaining`: if two hosts answered within one poll,
        // it would go from 2 to 0 and a wait for 1 would time out. Whoever passes 1 must know that
        // the last host is still busy.
        return test::pumpUntil(tabs(), [&] {
            content.pollResults();
            return content.pending() == remaining;
        }, kPatienceMs);
    }
    static Snippet tableSnippet(std::string name, std::string command) {
        Snippet s;
        s.name = std::move(name);
        s.command = std::move(command);
        s.tableMode = 1;
        s.hasHeader = true;
        return s;
    }

    std::unique_ptr<test::TabManagerWorld> world;
};

TEST_F(TabManagerComparisonSshdTest, LiveHostsMergeIntoOneTableAndTheOthersAreNamed) {
    std::string error;
    auto other = test::SshdServer::start({.extraConfig = test::kPlainShellConfig, .listenAddress = "127.0.0.2"},
                                         error);
    ASSERT_TRUE(other) << error;
    const int alpha = addProfile(*server, "alpha");
    const int beta = addProfile(*server, "beta");
    const int gamma = addProfile(*other, "gamma");
    // Without a name the status line has to label this connection by its host. It is never
    // connected, so it has no session to run on.
    const int idle = addProfile(*server, "");
    const int gone = 9999;
    connect(alpha);
    connect(beta);
    connect(gamma);
    test::CapturedLog log;

    // The host on 127.0.0.2 fails the snippet; the others print their disk usage.
    const Snippet snippet = tableSnippet("Disk usage", "case \"$SSH_CONNECTION\" in *\" 127.0.0.2 \"*) exit 3;; esac; df -h");
    // SSH_CONNECTION holds the client's address and port, then the server's, so a pattern with a
    // space on both sides matches the server address and not the client's, which comes first. Of
    // the five ids three have a live session, hence the 3 pending below.
    const uint32_t tabId = tabs().openComparison(snippet, {alpha, beta, gamma, idle, gone});
    ASSERT_NE(tabId, 0u);
    EXPECT_EQ(tabs().activeTabId(), tabId);
    ComparisonTabContent* content = comparison(tabId);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->pending(), 3u);
    const auto infos = tabs().shellTabInfos();
    ASSERT_EQ(infos.size(), 4u);
    EXPECT_EQ(infos.back().kind, 2);
    EXPECT_EQ(infos.back().title, "Disk usage");
    EXPECT_TRUE(infos.back().active);
    std::vector<TabState> saved;
    int activeIndex = -1;
    tabs().saveSession(saved, activeIndex);
    EXPECT_EQ(saved.size(), 3u) << "the comparison does not come back after a restart";

    // The user sorts the table while the hosts are still running; the rebuilds that results cause keep the sort.
    TabHostContext ctx;
    auto scene = content->build(ctx);
    lumo::Table* shown = findTable(*scene);
    ASSERT_NE(shown, nullptr);
    shown->sortColumn = 0;
    shown->sortAscending = false;
    // Each pass waits for a result to change the signature and then builds again. One change may
    // cover several hosts, so the loop runs on the pending count and not a fixed number of times.
    for (std::string built = content->sceneSignature(); content->pending() > 0;) {
        ASSERT_TRUE(test::pumpUntil(tabs(), [&] {
            content->update(ctx);
            return content->sceneSignature() != built;
        }, kPatienceMs));
        built = content->sceneSignature();
        scene = content->build(ctx);
        // The table found earlier belonged to the scene just replaced, so it has to be looked up
        // again before its sort is read.
        shown = findTable(*scene);
        ASSERT_NE(shown, nullptr);
    }
    EXPECT_EQ(shown->sortColumn, 0);
    EXPECT_FALSE(shown->sortAscending);

    const ComparisonTable& table = content->table();
    ASSERT_EQ(shown->columns.size(), table.columns.size());
    EXPECT_EQ(shown->rows, table.rows);
    EXPECT_EQ(shown->columns[0].title, "Server");
    EXPECT_EQ(shown->columns[0].weight, 6) << "a column narrower than six bytes still gets six";
    for (const auto& column : shown->columns) EXPECT_LE(column.weight, 24) << column.title;
    const std::vector<std::string> header{"Server", "Filesystem", "Size", "Used", "Avail", "Use%", "Mounted on"};
    // The comparison below reads as many columns as the expected header has, so a shorter table
    // must end the test here. Extra columns are accepted.
    ASSERT_GE(table.columns.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), table.columns.begin())) << ::testing::PrintToString(table.columns);
    auto rowsOf = [&](const std::string& label) {
        return std::count_if(table.rows.begin(), table.rows.end(), [&](const auto& row) { return row[0] == label; });
    };
    EXPECT_GT(rowsOf("alpha"), 0);
    // Both connections lead to the same server, so df lists the same file systems for each.
    EXPECT_EQ(rowsOf("beta"), rowsOf("alpha"));
    EXPECT_EQ(rowsOf("gamma"), 0);
    // Index 6 is "Mounted on", counting Server as 0. An empty cell there would mean a df line was
    // cut into too few cells.
    for (const auto& row : table.rows) EXPECT_FALSE(row[6].empty()) << ::testing::PrintToString(row);
    const std::string idleLabel = server->host();
    // The 3 counts the hosts the snippet was started on, gamma's failure included. The idle and
    // the unknown connection are named but not counted, and the names follow the order of the ids.
    EXPECT_EQ(content->statusText(), std::to_string(table.rows.size()) +
                                         " row(s) from 3 host(s)  •  not included: gamma (exit code 3), " +
                                         idleLabel + " (no live session), connection 9999 (no live session)");
    EXPECT_EQ(log.count(spdlog::level::warn, "Comparison: gamma — exit code 3"), 1) << log.text();
    EXPECT_EQ(log.count(spdlog::level::info, "Comparison: snippet \"Disk usage\" finished — " +
                                                 std::to_string(table.rows.size()) + " row(s) from 3 host(s)"),
              1)
        << log.text();
}

TEST_F(TabManagerComparisonSshdTest, OversizedOutputIsNamedAndARunOutlivingItsTabIsHarmless) {
    const int alpha = addProfile(*server, "alpha");
    connect(alpha);
    test::CapturedLog log;

    // Prints five million x characters without a line feed. The host still counts as one the
    // snippet ran on, but none of its output becomes a row.
    const uint32_t flood = tabs().openComparison(tableSnippet("Flood", "head -c 5000000 /dev/zero | tr '\\000' x"), {alpha});
    ComparisonTabContent* content = comparison(flood);
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(finish(*content));
    EXPECT_EQ(content->statusText(), "0 row(s) from 1 host(s)  •  not included: alpha (output too large)");
    tabs().closeTab(flood);
    EXPECT_EQ(tabs().tabCount(), 1u) << "a comparison closes without asking";

    // Closed while its run still sleeps on the host; the next run on the same session is served after it.
    const uint32_t slow = tabs().openComparison(tableSnippet("Slow", "sleep 1; echo A B; echo 1 2"), {alpha});
    ASSERT_NE(slow, 0u);
    // Closed at once, so the content that would have taken the result is gone while the host is
    // still in its one-second sleep.
    tabs().closeTab(slow);
    EXPECT_EQ(tabs().findTab(slow), nullptr);
    const uint32_t next = tabs().openComparison(tableSnippet("Next", "echo A B; echo 3 4"), {alpha});
    content = comparison(next);
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(finish(*content));
    // Exactly one row, holding 3 and 4: the closed run's 1 and 2 must not turn up in the table of
    // the run that follows it.
    EXPECT_EQ(content->table().rows, (std::vector<std::vector<std::string>>{{"alpha", "3", "4"}}));
    EXPECT_FALSE(log.contains("Comparison: snippet \"Slow\" finished")) << log.text();
}

TEST_F(TabManagerComparisonSshdTest, ClosingATerminalTabNeverWaitsForARunOnItsSessionNorForAFrozenServer) {
    const int alpha = addProfile(*server, "alpha");
    const int beta = addProfile(*server, "beta");
    connect(alpha);
    const uint32_t alphaTab = tabs().activeTabId();
    connect(beta);
    const uint32_t betaTab = tabs().activeTabId();
    // Each host's run marks that it started, then outlasts every wait below.
    const auto marks = server->dir() / "started";
    // Both runs write to this one folder, as both connections lead to the same server; mktemp
    // gives each its own file name, so two entries mean that both have started.
    std::filesystem::create_directories(marks);
    const uint32_t run = tabs().openComparison(
        tableSnippet("Slow", "mktemp " + marks.string() + "/run.XXXXXX >/dev/null; sleep 60"), {alpha, beta});
    ComparisonTabContent* content = comparison(run);
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(test::pumpUntil(tabs(), [&] {
        return std::distance(std::filesystem::directory_iterator(marks), std::filesystem::directory_iterator()) == 2;
    }, kPatienceMs));

    // Closing a tab (confirmed, as its session is live) returns at once, whether its server answers or is frozen,
    // and the run on its session ends with the session.
    const auto closeTimed = [&](uint32_t tabId) {
        const auto t0 = std::chrono::steady_clock::now();
        // A live session makes closeTab ask first, so the tab goes only with the confirmation; the
        // time taken covers both calls.
        tabs().closeTab(tabId);
        tabs().confirmPendingClose();
        return std::chrono::steady_clock::now() - t0;
    };
    EXPECT_LT(closeTimed(alphaTab), std::chrono::milliseconds(500));
    EXPECT_EQ(tabs().findTab(alphaTab), nullptr);
    // Beta's run is still in its 60-second sleep, so the count stops at 1 and shows that only
    // alpha's run ended with its tab. This must be settled before the server is frozen.
    ASSERT_TRUE(finish(*content, 1));
    server->pauseConnections();
    EXPECT_LT(closeTimed(betaTab), std::chrono::milliseconds(500));
    EXPECT_EQ(tabs().findTab(betaTab), nullptr);
    ASSERT_TRUE(finish(*content));
    // Both runs had started, so both hosts are counted, and each is named with the reason its
    // session ended.
    EXPECT_EQ(content->statusText(),
              "0 row(s) from 2 host(s)  •  not included: alpha (Transport stopped), beta (Transport stopped)");

    // Quitting with the frozen session still being ended cuts it short.
    const auto t0 = std::chrono::steady_clock::now();
    // Destroyed here rather than in TearDown so that the time can be measured. `content` and the
    // tabs are gone after this line.
    world.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // Resumed only after the measurement, which would otherwise not be taken against a frozen
    // server.
    server->resumeConnections();
}

} // namespace
} // namespace ovrin
