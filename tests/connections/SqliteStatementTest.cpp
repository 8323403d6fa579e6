/*
 * Checks a prepared-statement wrapper against a new in-memory SQLite database for each test: how a
 * failed prepare behaves with and without std::nothrow, and how bound values come back from a row.
 * Parameters are numbered from 1 and columns from 0, so the value bound at 1 is read at 0. The
 * statements are locals of the test bodies, so they are gone before TearDown closes the
 * connection.
 */
#include "connections/SqliteStatement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace ovrin::test {
namespace {

class SqliteStatementTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK); }
    void TearDown() override { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

TEST_F(SqliteStatementTest, AFailedPrepareThrowsWithSqlitesMessage) {
    try {
        SqliteStatement bad(db, "SELEC 1");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // A search from the end that may start no later than index 0 can match only there, so this
        // tests for a prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to prepare: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
    }
}

// The stores that never throw log the connection's message after the failed prepare and go on with an inert
// statement: every call on it is harmless and reads as empty.
TEST_F(SqliteStatementTest, AFailedNothrowPrepareIsFalseInertAndLeavesTheMessage) {
    SqliteStatement bad(std::nothrow, db, "SELECT value FROM missing_table WHERE id = ?");
    EXPECT_FALSE(bad);
    EXPECT_NE(std::string(sqlite3_errmsg(db)).find("no such table: missing_table"), std::string::npos);
    bad.bind(1, std::string("x")).bind(2, 7).bind(3, int64_t{1} << 40).bind(4, 2.5).bind(5, true).bindNull(6);
    bad.bindBlob(7, {1, 2}).reset();
    EXPECT_NE(bad.step(), SQLITE_ROW);
    EXPECT_FALSE(bad.stepRow());
    EXPECT_FALSE(bad.stepDone());
    EXPECT_EQ(bad.text(0), "");
    EXPECT_EQ(bad.integer(0), 0);
    EXPECT_EQ(bad.integer64(0), 0);
    EXPECT_EQ(bad.real(0), 0.0);
    EXPECT_FALSE(bad.flag(0));
    EXPECT_TRUE(bad.isNull(0));
    EXPECT_EQ(bad.optionalInteger(0), std::nullopt);
    EXPECT_TRUE(bad.blob(0).empty());
}

TEST_F(SqliteStatementTest, WideIntegersRealsAndNullsRoundTripAndResetClearsTheBinds) {
    SqliteStatement select(std::nothrow, db, "SELECT ?, ?, ?");
    ASSERT_TRUE(select);
    // The value needs 41 bits; a bind or read cut to 32 bits would give 3.
    const int64_t wide = (int64_t{1} << 40) + 3;
    ASSERT_TRUE(select.bind(1, wide).bind(2, 0.125).bindNull(3).stepRow());
    EXPECT_EQ(select.integer64(0), wide);
    EXPECT_EQ(select.real(1), 0.125);
    EXPECT_FALSE(select.isNull(0));
    EXPECT_TRUE(select.isNull(2));
    EXPECT_TRUE(select.stepDone());

    // sqlite3_reset alone keeps bound values, so the wrapper has to clear them as well. Only
    // parameter 2 is bound again, which leaves column 0 to show it.
    select.reset();
    ASSERT_TRUE(select.bind(2, 7).stepRow());
    EXPECT_TRUE(select.isNull(0)) << "a bind of the last run stayed";
    EXPECT_EQ(select.integer(1), 7);
}

} // namespace
} // namespace ovrin::test
