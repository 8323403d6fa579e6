/*
 * Checks the SQLite store that keeps snapshots, samples, logs and key-values per plug-in and
 * connection. Most tests write through the store and read back either through it or with SQL run
 * on the database file, which shows what was really committed. Trimming depends on how many
 * samples a plug-in has stored since the store was opened, so the order and number of inserts
 * before a trim matter. The later tests cover whole results written at once, the key-value limits
 * and a store that could not open.
 */
#include "plugins/runtime/PluginDataStore.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace ovrin::test {
namespace {

class PluginDataStoreTest : public ::testing::Test {
protected:
    std::filesystem::path db() const { return dir / "plugins.db"; }
    std::string shell(const std::string& sql) const { return sqliteShell(db(), sql); }
    // Values run from 0 to n - 1 on every call, one second apart from firstTimestamp, on
    // connection 7 under the metric 'cpu'.
    void samples(const std::string& plugin, int n, double firstTimestamp) {
        for (int i = 0; i < n; ++i) store.insertSample(plugin, 7, "cpu", i, "%", "{}", firstTimestamp + i);
    }

    // Declared before the store, so the database is closed before the directory goes.
    TempDir dir;
    PluginDataStore store{(dir / "plugins.db").string()};
};

TEST_F(PluginDataStoreTest, TheSchemaAndTheJournalAreWhatOtherToolsRead) {
    EXPECT_EQ(shell("PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(shell("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite%' "
                    "ORDER BY name;"),
              "idx_kv_lookup\nidx_logs_lookup\nidx_ts_lookup\nplugin_kv\nplugin_logs\nplugin_snapshots\nplugin_timeseries");
    // Opening again keeps what is there.
    store.upsertSnapshot("cpu", 7, "{\"a\":1}");
    // The first store is still open here, so this also covers two stores on one file.
    PluginDataStore again(db().string());
    EXPECT_EQ(again.snapshot("cpu", 7), "{\"a\":1}");
}

TEST_F(PluginDataStoreTest, ASnapshotIsOneRowPerPluginAndConnection) {
    store.upsertSnapshot("cpu", 7, "first");
    store.upsertSnapshot("cpu", 7, "second");
    store.upsertSnapshot("cpu", 8, "other connection");
    EXPECT_EQ(store.snapshot("cpu", 7), "second");
    EXPECT_EQ(store.snapshot("mem", 7), "");
    // Two writes for connection 7 leave one row, the second replacing the first. The row of
    // connection 8 is left out by the condition.
    EXPECT_EQ(shell("SELECT count(*), max(length(updated_at)) FROM plugin_snapshots WHERE plugin_id = 'cpu' AND "
                    "connection_id = 7;"),
              "1|19");
}

TEST_F(PluginDataStoreTest, SamplesReadBackByRangeLatestAndAggregates) {
    samples("cpu", 5, 100.0);
    // Another metric with an older timestamp, which must not show in the counts, ranges or
    // averages of 'cpu'.
    store.insertSample("cpu", 7, "load", 9, "", "", 50.0);
    EXPECT_EQ(store.count("cpu", 7, "cpu"), 5);
    ASSERT_TRUE(store.latest("cpu", 7, "cpu"));
    EXPECT_EQ(store.latest("cpu", 7, "cpu")->value, 4);
    EXPECT_FALSE(store.latest("cpu", 7, "none"));
    // Both ends are included: 101, 102 and 103 give three samples.
    const auto inRange = store.range("cpu", 7, "cpu", 101, 103);
    ASSERT_EQ(inRange.size(), 3u);
    EXPECT_EQ(inRange.front().timestamp, 101);
    EXPECT_EQ(inRange.front().unit, "%");
    // The last argument is the earliest timestamp to include. From 0 or below, the values 0 to 4
    // average 2; from 103 only 3 and 4 are left, so the minimum is 3. A metric without samples
    // gives 0 rather than an error.
    EXPECT_DOUBLE_EQ(store.avg("cpu", 7, "cpu", 0), 2.0);
    EXPECT_DOUBLE_EQ(store.avg("cpu", 7, "cpu", -5), 2.0);
    EXPECT_DOUBLE_EQ(store.min("cpu", 7, "cpu", 103), 3.0);
    EXPECT_DOUBLE_EQ(store.max("cpu", 7, "cpu", 0), 4.0);
    EXPECT_DOUBLE_EQ(store.avg("cpu", 7, "empty", 0), 0.0);
    EXPECT_DOUBLE_EQ(store.max("cpu", 7, "empty", 0), 0.0);
    // A NULL labels column reads as empty.
    shell("UPDATE plugin_timeseries SET labels = NULL;");
    EXPECT_EQ(store.latest("cpu", 7, "cpu")->labels, "");
}

TEST_F(PluginDataStoreTest, SamplesTrimOnTheFirstCallAndEveryTenthSampleOfTheirPlugin) {
    samples("cpu", 9, 0.0);
    store.trimSamples("cpu", 7, 3);  // 9 samples since opening: no trim
    EXPECT_EQ(store.count("cpu", 7, "cpu"), 9);
    samples("cpu", 1, 9.0);
    store.trimSamples("cpu", 7, 3);  // the tenth: keeps timestamps >= 9 - 3
    EXPECT_EQ(shell("SELECT group_concat(timestamp) FROM plugin_timeseries;"), "6.0,7.0,8.0,9.0");

    // The first store's first trim call came after nine samples and removed nothing; this one
    // comes after none and trims. Retention 1 keeps timestamps from 9 - 1 = 8, so 8 and 9 remain.
    PluginDataStore fresh(db().string());
    fresh.trimSamples("cpu", 7, 1);  // a fresh store trims on its first call
    EXPECT_EQ(shell("SELECT count(*) FROM plugin_timeseries;"), "2");
}

TEST_F(PluginDataStoreTest, TwoPluginsAlternatingFiveSamplesBothTrim) {
    // With one counter for the whole store, the trims of one of them always fell on the other's turn.
    for (int round = 0; round < 6; ++round) {
        for (const char* plugin : {"a", "b"}) {
            samples(plugin, 5, round * 5.0);
            store.trimSamples(plugin, 7, 5);
        }
    }
    // Each plug-in stores timestamps 0 to 29 and reaches a multiple of ten samples in every second
    // round, the last included. That final trim keeps 29 - 5 = 24 and later, six rows; a plug-in
    // that was never trimmed would still have 30.
    for (const char* plugin : {"a", "b"}) {
        EXPECT_EQ(shell(std::string("SELECT count(*) FROM plugin_timeseries WHERE plugin_id = '") + plugin + "';"), "6")
            << plugin;
        EXPECT_EQ(shell(std::string("SELECT min(timestamp) >= 20 FROM plugin_timeseries WHERE plugin_id = '") + plugin +
                        "';"),
                  "1")
            << plugin;
    }
}

TEST_F(PluginDataStoreTest, LogsKeepTheirOrderAndTrimByRowId) {
    for (int i = 1; i <= 5; ++i) store.insertLog("log", 7, {double(i), "info", "line " + std::to_string(i), "src", ""});
    // The newest three rows come back oldest first, ready to be shown in reading order.
    const auto last3 = store.latestLogs("log", 7, 3);
    ASSERT_EQ(last3.size(), 3u);
    EXPECT_EQ(last3[0].message, "line 3");
    EXPECT_EQ(last3[2].message, "line 5");
    EXPECT_TRUE(store.latestLogs("log", 7, 0).empty());
    // The time range includes both ends, here the rows at 2 and 3.
    EXPECT_EQ(store.logs("log", 7, 2, 3).size(), 2u);
    // A limit of 0 means no trim, not an empty log; clearLogs is what empties it.
    store.trimLogs("log", 7, 0);
    EXPECT_EQ(store.countLogs("log", 7), 5);
    store.trimLogs("log", 7, 2);
    EXPECT_EQ(shell("SELECT group_concat(message, ';') FROM plugin_logs;"), "line 4;line 5");
    store.clearLogs("log", 7);
    EXPECT_EQ(store.countLogs("log", 7), 0);
}

TEST_F(PluginDataStoreTest, KeyValuesHaveTheirLimitOrderAndDelete) {
    const std::string exact(PluginDataStore::kMaxKvValueBytes, 'x');
    EXPECT_TRUE(store.kvSet(7, "p", "k", exact));
    // One byte over the limit is refused, and the value already stored under the key stays as it
    // was.
    EXPECT_FALSE(store.kvSet(7, "p", "k", exact + "x"));
    EXPECT_EQ(store.kvGet(7, "p", "k")->size(), exact.size());
    EXPECT_TRUE(store.kvSet(7, "p", "b", "1"));
    EXPECT_TRUE(store.kvSet(7, "p", "B", "2"));
    EXPECT_TRUE(store.kvSet(7, "p", "empty", ""));
    // Keys are listed in byte order, so upper case sorts before lower case.
    EXPECT_EQ(store.kvList(7, "p"), (std::vector<std::string>{"B", "b", "empty", "k"}));
    // A stored empty string differs from a missing key, which gives no value at all, as the next
    // line shows for another connection.
    EXPECT_EQ(store.kvGet(7, "p", "empty"), std::optional<std::string>(""));
    EXPECT_FALSE(store.kvGet(8, "p", "b"));
    CapturedLog log;
    // Deleting a missing key returns false but is not an error, so nothing is logged.
    EXPECT_FALSE(store.kvDelete(7, "p", "missing"));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(store.kvDelete(7, "p", "b"));
    EXPECT_EQ(shell("SELECT typeof(updated_at), updated_at > 1700000000 FROM plugin_kv WHERE key = 'B';"), "real|1");
}

TEST_F(PluginDataStoreTest, ClearingAPluginRemovesEveryRowOfItOnEveryConnection) {
    store.upsertSnapshot("p", 1, "{}");
    store.insertSample("p", 2, "s", 1, "", "", 1);
    store.insertLog("p", 3, {1, "info", "m", "", ""});
    store.kvSet(4, "p", "k", "1");
    store.kvSet(4, "q", "k", "1");
    store.clearPlugin("p");
    // The four counts are joined as text in the order snapshots, samples, logs, key-values. The
    // single 1 is the row of plug-in 'q', which must survive.
    EXPECT_EQ(shell("SELECT (SELECT count(*) FROM plugin_snapshots) || (SELECT count(*) FROM plugin_timeseries) || "
                    "(SELECT count(*) FROM plugin_logs) || (SELECT count(*) FROM plugin_kv);"),
              "0001");
}

// One result is one commit: its snapshot, samples, log rows and trims. A commit per row would append a page per row
// to the write-ahead log (megabytes for these rows) and sync the disk each time.
TEST_F(PluginDataStoreTest, AResultIsOneCommitWithItsTrims) {
    PluginResultRows rows;
    rows.snapshot = R"({"n":1000})";
    for (int i = 0; i < 1000; ++i) {
        rows.samples.push_back({static_cast<double>(i), 1.0 * i, "%", "cpu", ""});
        rows.logs.push_back({static_cast<double>(i), "info", "line " + std::to_string(i), "", ""});
    }
    // Timestamps end at 999, so samples from 899 on are kept, while the logs are cut by number of
    // rows instead of by age.
    rows.retentionSeconds = 100;
    rows.keepLogs = 10;
    ASSERT_TRUE(store.writeResult("p", 7, rows));
    EXPECT_EQ(store.snapshot("p", 7), R"({"n":1000})");
    EXPECT_EQ(store.count("p", 7, "cpu"), 101);  // 899..999
    EXPECT_EQ(store.countLogs("p", 7), 10);
    EXPECT_EQ(store.latestLogs("p", 7, 1).at(0).message, "line 999");
    // Measured while the store is open, because SQLite removes the write-ahead log when the last
    // connection closes cleanly.
    EXPECT_LT(std::filesystem::file_size(dir / "plugins.db-wal"), 1024u * 1024u);
}

// Zero keeps the newest sample; a negative or unreadable retention keeps them all instead of deleting what the
// result just stored.
TEST_F(PluginDataStoreTest, ARetentionBelowZeroNeverDeletesTheResultJustStored) {
    // The samples run from 0 to 19 and the limit counts back from the newest: retention 10 keeps 9
    // to 19, eleven rows, and 0 keeps only 19.
    const struct {
        double retention;
        int kept;
    } kCases[] = {{10, 11}, {0, 1}, {-3600, 20}, {std::nan(""), 20}};
    int32_t connection = 0;
    for (const auto& c : kCases) {
        PluginResultRows rows;
        for (int i = 0; i < 20; ++i) rows.samples.push_back({static_cast<double>(i), 1.0, "", "cpu", ""});
        rows.retentionSeconds = c.retention;
        // Each case writes to a new connection, so rows kept by an earlier case do not count in
        // the next.
        ASSERT_TRUE(store.writeResult("p", ++connection, rows));
        EXPECT_EQ(store.count("p", connection, "cpu"), c.kept) << c.retention;
    }
}

// What one plug-in keeps in ovrin.kv on a connection is bounded in keys and in bytes, with a sentence for the
// script; a key already there may still change, and other connections and plug-ins have their own room.
TEST_F(PluginDataStoreTest, KeyValuesAreCappedInKeysAndBytesPerPluginAndConnection) {
    std::string error;
    for (int i = 0; i < PluginDataStore::kMaxKvKeys; ++i)
        ASSERT_TRUE(store.kvSet(7, "p", "k" + std::to_string(i), "1", &error)) << i << ": " << error;
    EXPECT_FALSE(store.kvSet(7, "p", "one more", "1", &error));
    EXPECT_EQ(error, "too many keys (at most 1000 per plugin on a connection)");
    // At the cap an existing key can still be overwritten, since the number of keys does not grow.
    EXPECT_TRUE(store.kvSet(7, "p", "k0", "2"));
    EXPECT_TRUE(store.kvSet(8, "p", "one more", "1"));
    EXPECT_TRUE(store.kvSet(7, "q", "one more", "1"));

    const std::string value(PluginDataStore::kMaxKvValueBytes, 'x');
    // The loop ends at the first refusal, so this is both the number of values stored and the
    // index of the key that was refused.
    int stored = 0;
    while (store.kvSet(9, "p", "v" + std::to_string(stored), value, &error)) ++stored;
    // Keys count towards the total as well as values. 'v10' has three bytes, and the division
    // takes that length for every key, although 'v0' to 'v9' have two.
    EXPECT_EQ(stored, static_cast<int>(PluginDataStore::kMaxKvTotalBytes / (value.size() + 3)));
    EXPECT_EQ(error, "stored data too large (at most 4194304 bytes of keys and values per plugin on a connection)");
    EXPECT_TRUE(store.kvSet(9, "p", "v0", "small"));  // replacing a value frees its bytes
    // The key refused in the loop is accepted now, as its small value fits in the room freed by
    // 'v0'.
    EXPECT_TRUE(store.kvSet(9, "p", "v" + std::to_string(stored), "small"));
}

TEST(PluginDataStoreUnopened, AStoreThatCannotOpenIsEmptyAndQuiet) {
    TempDir dir;
    CapturedLog log;
    // The parent directory does not exist, so the database file cannot be created. The constructor
    // logs this once instead of throwing.
    PluginDataStore store((dir / "missing" / "plugins.db").string());
    EXPECT_EQ(log.count(spdlog::level::err, "PluginDataStore: failed to open database"), 1);
    store.upsertSnapshot("p", 1, "{}");
    store.insertSample("p", 1, "s", 1, "", "", 1);
    store.trimSamples("p", 1, 1);
    EXPECT_EQ(store.snapshot("p", 1), "");
    EXPECT_FALSE(store.kvSet(1, "p", "k", "1"));
    EXPECT_TRUE(store.kvList(1, "p").empty());
    EXPECT_EQ(store.count("p", 1, "s"), 0);
    // Still the one entry from opening: the writes, trims and reads after it did nothing and
    // logged nothing, so a broken store does not flood the log.
    EXPECT_EQ(log.entries().size(), 1u);
}

} // namespace
} // namespace ovrin::test
