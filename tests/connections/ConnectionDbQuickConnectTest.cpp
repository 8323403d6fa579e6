/*
 * Checks the quick-connect history: repeated texts share a row, the list is held to fifty entries,
 * and search reads the typed text alone. Entries are recorded through ConnectionDb, and recordAt
 * then rewrites their time in the database file, because the order rests on last_used.
 */
#include "connections/ConnectionDb.h"

#include "tests/connections/SqliteFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

class ConnectionDbQuickConnectTest : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir_ / "connections.db"; }
    // Entries recorded within one second tie; give each a distinct, increasing last-used time.
    void recordAt(const std::string& text, int second) {
        // The hostname gets an "h-" prefix so that a search can tell the two columns apart. The
        // text is spliced into the SQL below and so must not contain a single quote.
        db_.recordQuickConnect(text, "h-" + text, 22, "");
        // The hour is fixed at 00, so second must stay below 3600; 75 becomes 00:01:15.
        test::execSql(path(), "UPDATE quick_connect_history SET last_used = '2024-01-01T00:" +
                                  two(second / 60) + ":" + two(second % 60) +
                                  "Z' WHERE input_text = '" + text + "'");
    }
    static std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
    static std::vector<std::string> texts(const std::vector<QuickConnectEntry>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.inputText);
        return out;
    }

    // Must stay above db_: members are built in this order and destroyed in reverse, so the folder
    // exists before the database opens and outlives it.
    test::TempDir dir_;
    ConnectionDb db_{path().string()};
};

TEST_F(ConnectionDbQuickConnectTest, RepeatedTextKeepsItsRowAndTakesTheNewestTarget) {
    db_.recordQuickConnect("root@web", "web", 22, "root");
    // Kept to show that a repeat updates the existing row and does not replace it with a new one.
    const int id = db_.recentQuickConnects(50).at(0).id;
    db_.recordQuickConnect("root@web", "web", 2222, "root");
    db_.recordQuickConnect("root@web", "web2", 2200, "admin");
    auto entries = db_.recentQuickConnects(50);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, id);
    EXPECT_EQ(entries[0].useCount, 3);
    EXPECT_EQ(entries[0].hostname, "web2");
    EXPECT_EQ(entries[0].port, 2200);
    EXPECT_EQ(entries[0].username, "admin");
    EXPECT_EQ(entries[0].lastUsed.size(), 20u);

    db_.recordQuickConnect("ROOT@web", "web", 22, "root");  // case matters: a second entry
    EXPECT_EQ(db_.recentQuickConnects(50).size(), 2u);
    db_.clearQuickConnectHistory();
    EXPECT_TRUE(db_.recentQuickConnects(50).empty());
}

TEST_F(ConnectionDbQuickConnectTest, HistoryKeepsTheFiftyMostRecentNewestFirst) {
    // t0 to t49 fill the history exactly, so the next new text is the one that forces an entry
    // out.
    for (int i = 0; i < 50; ++i) recordAt("t" + std::to_string(i), i);
    db_.recordQuickConnect("newest", "n", 22, "");  // now, later than every fixture time

    auto all = db_.recentQuickConnects(100);
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(all.front().inputText, "newest");
    EXPECT_EQ(all.back().inputText, "t1");  // t0, the oldest, was trimmed
    EXPECT_EQ(texts(db_.recentQuickConnects(3)), (std::vector<std::string>{"newest", "t49", "t48"}));
    // An empty query matches the whole history.
    EXPECT_EQ(db_.searchQuickConnects("").size(), 50u);
}

TEST_F(ConnectionDbQuickConnectTest, SearchLooksOnlyAtTheTypedTextWithoutCase) {
    recordAt("deploy@alpha", 1);
    recordAt("ops@Alpha:2222", 2);
    recordAt("beta", 3);
    // Both spellings match, and the later time comes first: second 2 before second 1.
    EXPECT_EQ(texts(db_.searchQuickConnects("ALPHA")), (std::vector<std::string>{"ops@Alpha:2222", "deploy@alpha"}));
    EXPECT_TRUE(db_.searchQuickConnects("h-beta").empty());  // only in the hostname column
    EXPECT_EQ(db_.searchQuickConnects("a_p").size(), 2u);      // '_' is a wildcard
}

} // namespace
} // namespace ovrin
