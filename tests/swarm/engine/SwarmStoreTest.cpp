/*
 * Checks the SQLite file that holds a swarm's alert state, history, silences, metrics, pins,
 * cluster facts, rules, webhooks and audit rows. The shared fixture opens the store on first use
 * in a temporary folder, and reopen() closes and reloads it, to prove that a value came from disk.
 * Through raw(), a second connection to the same file, tests read columns directly or plant
 * triggers that make chosen inserts fail. Failure tests capture the log and then check what is
 * left: a refused replacement is undone as a whole, while a batch of metrics keeps the points
 * written before the fault. Stores that could not open or set up their file get the same sequence
 * of calls and must stay empty.
 */
#include "swarm/engine/SwarmStore.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace ovrin::swarm {
namespace {

using ovrin::test::CapturedLog;
using ovrin::test::TempDir;

// The largest tick value marks a silence that lasts until someone resumes it. It is stored as it
// is, not converted to milliseconds.
constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

// A second connection to the same file, to build older files, plant faults and look at what was written.
class RawDb final {
public:
    // SQLite creates a missing file here, which the tests that prepare a file before the store
    // opens it rely on.
    explicit RawDb(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &db_); }
    ~RawDb() { sqlite3_close(db_); }
    // A copy would close the same connection a second time.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs several statements in one text if need be. A failed ASSERT_EQ leaves just this
    // function, so the calling test goes on.
    void exec(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        // Copied because the text belongs to SQLite and is released on the next line, before the
        // assertion uses it. It is null when the call succeeded.
        const std::string message = error ? error : "";
        sqlite3_free(error);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
    }
    // Every row, columns joined by '|'.
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        // This function returns a value, so it cannot use ASSERT macros and reports with
        // ADD_FAILURE instead. SQLite leaves the statement null when preparing fails, so the early
        // return has nothing to finalize.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i > 0) row += '|';
                // SQLite converts a value of another type to text, so the integer 5 reads as "5",
                // and a null pointer stands for SQL NULL. The pointer is good only until the next
                // step, hence the copy into the row.
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            out.push_back(row);
        }
        // An unfinished statement would keep its read lock and make sqlite3_close refuse to close
        // the connection.
        sqlite3_finalize(stmt);
        return out;
    }
    std::string one(const std::string& sql) {
        const auto all = rows(sql);
        return all.empty() ? std::string("<none>") : all.front();
    }
    // Makes every insert into the table whose column equals the value fail, as a full disk or a locked file would.
    void refuseInserts(const std::string& table, const std::string& column, const std::string& value) {
        // The trigger is stored in the file, so it also applies to the store's own connection.
        // ABORT undoes the failing statement but leaves an open transaction open, so undoing
        // earlier writes is up to the store. The value is pasted in without escaping and must not
        // contain a quote. The trigger is named after the table, which allows one per table.
        exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " WHEN NEW." + column + " = '" + value +
             "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    }

private:
    sqlite3* db_ = nullptr;
};

class SwarmStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_ / "swarm.db"; }
    // Opened on first use, so a test can prepare an older file or start a log capture before the
    // store touches the disk.
    SwarmStore& store() {
        if (!store_) store_ = std::make_unique<SwarmStore>(file().string());
        return *store_;
    }
    // Closes and opens the file again, as the next start of the program does.
    SwarmStore& reopen() {
        // Without the reset, store() would hand back the store that is already open. References
        // taken from an earlier store() are dangling after this; the raw connection stays open.
        store_.reset();
        return store();
    }
    RawDb& raw() {
        // Opens the store first, so that the tables exist before any raw SQL runs. A test that
        // needs an older file has to make its own RawDb instead.
        store();
        if (!raw_) raw_ = std::make_unique<RawDb>(file());
        return *raw_;
    }

private:
    // Members are destroyed from the last to the first, so both connections are closed before the
    // folder object goes.
    TempDir dir_{"ovrin-swarm-store"};
    std::unique_ptr<SwarmStore> store_;
    std::unique_ptr<RawDb> raw_;
};

// The end is given in ticks of 100 ns, 10'000 to the millisecond.
Silence silenceOf(const std::string& id, int64_t until, const std::string& reason = {}) {
    Silence s;
    s.id = id;
    s.until = until;
    s.reason = reason;
    return s;
}

// recordMetrics stamps points with the time of the call, so a ts given here serves just to show
// that it is ignored.
MetricPoint pointOf(const std::string& series, double value, const std::string& instanceKey = {}, int64_t ts = 0) {
    MetricPoint p;
    p.series = series;
    p.instanceKey = instanceKey;
    p.value = value;
    p.ts = ts;
    return p;
}

// Everything but the id keeps its default, which makes this the rule to test defaults with.
AlertRule ruleOf(const std::string& id) {
    AlertRule r;
    r.id = id;
    return r;
}

WebhookConfig webhookOf(const std::string& id, const std::string& name = {}) {
    WebhookConfig w;
    w.id = id;
    w.name = name;
    return w;
}

// Fills fields that are stored and fields that are not: subject and suppressedBy have values here
// so that a test can see them come back empty.
AlertInstance instance(const std::string& fingerprint, AlertPhase phase) {
    AlertInstance a;
    a.fingerprint = fingerprint;
    a.ruleId = "swarm.node_down";
    a.clusterId = "swarm-abc";
    a.instanceKey = "shop/web";
    a.subject = "node-1";
    a.phase = static_cast<int32_t>(phase);
    a.severity = 2;
    // The last four digits, 5'678 ticks, are less than a millisecond and are lost in the file.
    a.phaseSince = 17'000'000'012'345'678;
    a.activeSince = 17'000'000'000'000'000;
    a.firedAt = 17'000'000'010'000'000;
    a.resolvedAt = 0;
    a.acked = true;
    a.notified = false;
    a.lastSeenGeneration = 42;
    a.value = 0.5;
    a.summary = "Node down: node-1";
    a.suppressedBy = "acked";
    return a;
}

// ---- Opening and schema ----

TEST_F(SwarmStoreTest, CreatesEveryTableAndIndexAndOpensTheSameFileAgainQuietly) {
    ASSERT_TRUE(store().isOpen());
    // Names starting with sqlite_ are left out because SQLite creates indexes of its own for some
    // keys.
    const auto names = raw().rows("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE "
                                  "'sqlite_%' ORDER BY name;");
    const std::vector<std::string> expected = {
        "idx_alert_history_cluster", "idx_alert_history_fingerprint", "idx_alert_state_cluster", "idx_audit_cluster",
        "idx_metrics_lookup",        "idx_silences_cluster",          "swarm_alert_history",     "swarm_alert_rules",
        "swarm_alert_state",         "swarm_audit",                   "swarm_cluster_state",     "swarm_metrics",
        "swarm_node_profiles",       "swarm_pinned_services",         "swarm_rules_meta",        "swarm_silences",
        "swarm_webhooks"};
    EXPECT_EQ(names, expected);
    // Write-ahead logging is a lasting property of the file, so this second connection sees what
    // the store has set.
    EXPECT_EQ(raw().one("PRAGMA journal_mode;"), "wal");

    store().replacePinnedServices("cluster-1", {"shop/web"});
    CapturedLog log;
    reopen();
    // The second opening finds each table and column in place, so not even an info line about a
    // change may appear.
    EXPECT_TRUE(log.empty()) << log.text();
    EXPECT_EQ(store().loadPinnedServices("cluster-1"), std::vector<std::string>{"shop/web"});
}

// Another program reading the file (a backup, a second copy of ours starting) holds its lock for a moment: the
// store waits for it instead of leaving the file without its tables.
TEST(SwarmStoreBusy, OpeningWhileAnotherConnectionReadsWaitsAndCreatesTheTables) {
    TempDir dir("ovrin-swarm-busy");
    const std::filesystem::path path = dir.path() / "swarm.db";
    RawDb reader(path);
    // Gives the file contents before the store sees it, so there is something to hold a read lock
    // on.
    reader.exec("CREATE TABLE outside (x INTEGER);");
    // BEGIN alone takes no lock in SQLite; the first read after it does.
    reader.exec("BEGIN;");
    ASSERT_EQ(reader.one("SELECT count(*) FROM outside;"), "0");  // holds the shared lock until the commit
    std::thread release([&reader] {
        // Long enough for the store, opened meanwhile on the main thread, to run into the lock.
        // SQLite cannot switch a file to write-ahead logging while another connection reads it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.exec("COMMIT;");
    });
    CapturedLog log;
    const auto store = std::make_unique<SwarmStore>(path.string());
    // Until the join the other thread may still be using the reader, so the checks through it have
    // to come after.
    release.join();
    EXPECT_TRUE(store->isOpen());
    EXPECT_TRUE(log.empty()) << log.text();
    EXPECT_EQ(reader.one("SELECT count(*) FROM sqlite_master WHERE name = 'swarm_webhooks';"), "1");
    EXPECT_EQ(reader.one("PRAGMA journal_mode;"), "wal");
}

TEST_F(SwarmStoreTest, AnOlderFileGainsTheAllowControlColumnAndKeepsItsRows) {
    {
        // The table as it was without allow_control. The enclosing block closes this connection
        // before the store opens the file.
        RawDb old(file());
        old.exec("CREATE TABLE swarm_cluster_state (cluster_def_id TEXT PRIMARY KEY, last_good_profile_id TEXT NOT "
                 "NULL DEFAULT '', updated_at INTEGER NOT NULL DEFAULT 0);"
                 "INSERT INTO swarm_cluster_state VALUES ('cluster-1', '7', 5);");
    }
    CapturedLog log;
    // Opening the file is what adds the column, so the log capture has to be in place before this
    // first use.
    store();
    EXPECT_EQ(log.count(spdlog::level::info, "SwarmStore: added column swarm_cluster_state.allow_control"), 1)
        << log.text();
    EXPECT_EQ(store().loadLastGoodProfile("cluster-1"), "7");
    // A row from before the change has to read as not allowed, so control is not switched on by an
    // upgrade.
    EXPECT_FALSE(store().loadAllowControl("cluster-1"));
    store().saveAllowControl("cluster-1", true);
    EXPECT_TRUE(store().loadAllowControl("cluster-1"));
    EXPECT_EQ(store().loadLastGoodProfile("cluster-1"), "7");

    reopen();
    // The log still covers both openings, so a total of 1 means that the second one added nothing.
    EXPECT_EQ(log.count(spdlog::level::info, "SwarmStore: added column"), 1) << "added only once";
}

// Every operation of a store without a database returns its empty result and writes nothing.
void expectInert(SwarmStore& s) {
    // The phase has to be a live one. An inactive instance is not stored even by a working store,
    // so its absence would prove nothing.
    AlertInstance firing;
    firing.phase = static_cast<int32_t>(AlertPhase::Firing);
    s.replaceAlertState("c", {{"f", firing}});
    EXPECT_TRUE(s.loadAlertState("c").empty());
    s.appendAlertHistory({});
    s.pruneAlertHistory(100);
    s.replaceSilences("c", {silenceOf("s", kForever)});
    EXPECT_TRUE(s.loadSilences("c", 0).empty());
    s.recordMetrics("c", {pointOf("tasks_running", 1)}, 10);
    EXPECT_TRUE(s.metricSeries("c", "tasks_running", "", 0, 10).empty());
    s.pruneMetrics(100);
    s.replacePinnedServices("c", {"a/b"});
    EXPECT_TRUE(s.loadPinnedServices("c").empty());
    s.saveLastGoodProfile("c", "3");
    EXPECT_EQ(s.loadLastGoodProfile("c"), "");
    s.saveAllowControl("c", true);
    EXPECT_FALSE(s.loadAllowControl("c"));
    s.setNodeProfile("c", "h", 4);
    EXPECT_EQ(s.nodeProfile("c", "h"), 0);
    s.deleteNodeProfile("c", "h");
    s.replaceAlertRules({ruleOf("r")});
    EXPECT_FALSE(s.rulesSaved());
    EXPECT_TRUE(s.loadAlertRules().empty());
    s.replaceWebhooks({webhookOf("w")});
    EXPECT_TRUE(s.loadWebhooks().empty());
    s.appendAudit({});
    const int64_t id = s.beginAudit({});
    // 0 stands for no row, and finishAudit ignores it, so a caller may pass the id on without
    // checking it.
    EXPECT_EQ(id, 0);
    s.finishAudit(id, "ok", 0, "", 1, false);
    EXPECT_TRUE(s.queryAudit("", 10).empty());
}

TEST(SwarmStoreUnopenable, EveryOperationIsHarmlessAndOneErrorIsLogged) {
    TempDir dir("ovrin-swarm-store");
    // SQLite creates a missing file but not a missing folder, so opening fails.
    const std::string path = (dir / "missing-folder" / "swarm.db").string();
    CapturedLog log;
    SwarmStore s(path);
    EXPECT_FALSE(s.isOpen());
    expectInert(s);
    const auto lines = log.messages();
    // Exactly one line, from the constructor: the calls in expectInert must add none, or a program
    // without its file would log on each poll.
    ASSERT_EQ(lines.size(), 1u) << log.text();
    // Finding the text at position 0 makes this a prefix test. What follows is SQLite's own
    // wording and is not checked.
    EXPECT_EQ(lines[0].rfind("SwarmStore: failed to open " + path + ": ", 0), 0u) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SwarmStoreUnopenable, AFileThatIsNoDatabaseLogsTheFailedSchemaAndStaysHarmless) {
    TempDir dir("ovrin-swarm-store");
    const auto path = dir / "swarm.db";
    // SQLite looks at the contents of a file at the first statement, not at opening. The failure
    // therefore shows up while the tables are set up.
    ovrin::test::writeFile(path, std::string(4096, 'x'));
    CapturedLog log;
    SwarmStore s(path.string());
    EXPECT_EQ(log.count(spdlog::level::err, "SwarmStore: migration failed: "), 1) << log.text();
    expectInert(s);
    // A file that is not ours must be left byte for byte as it was.
    EXPECT_EQ(ovrin::test::readFile(path), std::string(4096, 'x'));
}

// ---- Alert state and history ----

TEST_F(SwarmStoreTest, AlertStateKeepsOnlyLiveInstancesWithTheirTimesInMilliseconds) {
    std::map<std::string, AlertInstance> live;
    // The first element names std::pair, and the type of the list is deduced from it; the others
    // are converted to that type. All five phases are saved, of which three count as live.
    for (auto [fp, phase] : {std::pair{"inactive", AlertPhase::Inactive}, {"pending", AlertPhase::Pending},
                             {"firing", AlertPhase::Firing}, {"resolving", AlertPhase::Resolving},
                             {"resolved", AlertPhase::Resolved}})
        live[fp] = instance(fp, phase);
    store().replaceAlertState("cluster-1", live);

    // The file holds milliseconds, the program ticks: 17'000'000'012'345'678 / 10'000 is cut to
    // 1700000001234.
    EXPECT_EQ(raw().one("SELECT phase_since, active_since, fired_at FROM swarm_alert_state WHERE fingerprint = "
                        "'firing';"),
              "1700000001234|1700000000000|1700000001000");

    auto loaded = reopen().loadAlertState("cluster-1");
    ASSERT_EQ(loaded.size(), 3u);
    // Together with the total of three this shows that the inactive and the resolved instance were
    // left out.
    EXPECT_TRUE(loaded.count("pending") && loaded.count("firing") && loaded.count("resolving"));
    const AlertInstance& a = loaded["firing"];
    EXPECT_EQ(a.fingerprint, "firing");
    EXPECT_EQ(a.ruleId, "swarm.node_down");
    // The instance was saved with clusterId "swarm-abc", but what comes back is the id it was
    // filed under.
    EXPECT_EQ(a.clusterId, "cluster-1") << "the cluster def id until the next evaluation";
    EXPECT_EQ(a.instanceKey, "shop/web");
    EXPECT_EQ(a.subject, "");
    EXPECT_EQ(a.suppressedBy, "");
    EXPECT_EQ(a.phase, static_cast<int32_t>(AlertPhase::Firing));
    EXPECT_EQ(a.severity, 2);
    // 1700000001234 ms times 10'000 gives the ticks back without the last 5'678.
    EXPECT_EQ(a.phaseSince, 17'000'000'012'340'000) << "sub-millisecond ticks are dropped";
    EXPECT_EQ(a.activeSince, 17'000'000'000'000'000);
    EXPECT_EQ(a.firedAt, 17'000'000'010'000'000);
    EXPECT_TRUE(a.acked);
    EXPECT_FALSE(a.notified);
    EXPECT_EQ(a.lastSeenGeneration, 42);
    EXPECT_DOUBLE_EQ(a.value, 0.5);
    EXPECT_EQ(a.summary, "Node down: node-1");

    // Works on the loaded map. An alert that was already firing when the program ended becomes
    // notified although it was saved as false, while pending and resolving ones keep their flag.
    SwarmStore::markFiringNotified(loaded);
    EXPECT_TRUE(loaded["firing"].notified);
    EXPECT_FALSE(loaded["pending"].notified);
    EXPECT_FALSE(loaded["resolving"].notified);

    EXPECT_TRUE(store().loadAlertState("cluster-2").empty());
    store().replaceAlertState("cluster-1", {});
    EXPECT_TRUE(store().loadAlertState("cluster-1").empty());
}

TEST_F(SwarmStoreTest, AFingerprintHeldByAnotherClusterRollsTheWholeReplacementBack) {
    store().replaceAlertState("cluster-1", {{"a", instance("a", AlertPhase::Firing)}});
    store().replaceAlertState("cluster-2", {{"shared", instance("shared", AlertPhase::Firing)}});

    CapturedLog log;
    // "shared" already belongs to cluster-2, and a fingerprint can be stored just once in the
    // whole file. The map is in key order, so "b" comes before the fault: the rollback has to
    // remove it and keep "a".
    store().replaceAlertState("cluster-1", {{"b", instance("b", AlertPhase::Pending)},
                                            {"shared", instance("shared", AlertPhase::Firing)}});
    EXPECT_EQ(log.count(spdlog::level::err, "SwarmStore: failed to store alert shared: "), 1) << log.text();
    const auto kept = store().loadAlertState("cluster-1");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->first, "a");
    EXPECT_EQ(store().loadAlertState("cluster-2").size(), 1u);

    // A transaction left open by the failure would make this save fail, since SQLite does not
    // allow one inside another.
    store().replaceAlertState("cluster-1", {{"c", instance("c", AlertPhase::Firing)}});
    EXPECT_EQ(store().loadAlertState("cluster-1").count("c"), 1u) << "the store writes again after a rollback";
}

TEST_F(SwarmStoreTest, PruningHistoryKeepsRowsOfLiveAlertsHoweverOld) {
    // Pruning takes the live fingerprints from the stored alert state, so that state has to be
    // saved first.
    store().replaceAlertState("cluster-1", {{"live", instance("live", AlertPhase::Firing)}});
    // Two rows are older than the limit of 100, both from time 10. Only the one of "gone" may go,
    // because "live" is still firing.
    for (auto [fp, at] : {std::pair{"live", 10}, {"gone", 10}, {"gone", 500}, {"live", 600}}) {
        AlertHistoryEntry e;
        e.fingerprint = fp;
        e.clusterDefId = "cluster-1";
        e.ruleId = "r";
        e.severity = 2;
        e.event = "fired";
        e.at = at;
        store().appendAlertHistory(e);
    }
    store().pruneAlertHistory(100);
    EXPECT_EQ(raw().rows("SELECT fingerprint, at, severity, event FROM swarm_alert_history ORDER BY id;"),
              (std::vector<std::string>{"live|10|2|fired", "gone|500|2|fired", "live|600|2|fired"}));
}

// ---- Silences ----

struct SilenceCase {
    // Used for the readable test name as well as for failure messages.
    const char* name;
    int64_t untilTicks;
    bool returned;
    // Loading is more than a read: it also deletes ended silences from the file, so both outcomes
    // are listed.
    bool keptInFile;
};
// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

// Adds just the parameter interface, since the fixture already derives from testing::Test and
// TestWithParam would bring in a second copy of it.
class SwarmStoreSilenceTest : public SwarmStoreTest, public ::testing::WithParamInterface<SilenceCase> {};

constexpr int64_t kNowTicks = 17'000'000'000'000'000;  // exactly 1700000000000 ms

TEST_P(SwarmStoreSilenceTest, LoadingDropsEndedSilences) {
    const SilenceCase& c = GetParam();
    Silence s = silenceOf("s", c.untilTicks, "maintenance");
    // The cluster passed to replaceSilences counts, not the one in the entry.
    s.clusterDefId = "ignored";
    s.ruleId = "r";
    s.targetGlob = "shop/*";
    s.suppressResolved = true;
    store().replaceSilences("cluster-1", {s});
    const auto loaded = store().loadSilences("cluster-1", kNowTicks);
    ASSERT_EQ(loaded.size(), c.returned ? 1u : 0u) << c.name;
    // Has to follow the load, which is what removes an ended row.
    EXPECT_EQ(raw().one("SELECT COUNT(*) FROM swarm_silences;"), c.keptInFile ? "1" : "0") << c.name;
    if (!c.returned) return;
    EXPECT_EQ(loaded[0].id, "s");
    EXPECT_EQ(loaded[0].clusterDefId, "cluster-1");
    EXPECT_EQ(loaded[0].ruleId, "r");
    EXPECT_EQ(loaded[0].targetGlob, "shop/*");
    EXPECT_EQ(loaded[0].until, c.untilTicks);
    EXPECT_TRUE(loaded[0].suppressResolved);
    EXPECT_EQ(loaded[0].reason, "maintenance");
    EXPECT_EQ(loaded[0].createdBy, "");
}

// A silence is over at its end time, so one that ends exactly now is dropped. The neighbours are
// 10'000 ticks away, one millisecond, the smallest step the file can hold.
INSTANTIATE_TEST_SUITE_P(
    Ends, SwarmStoreSilenceTest,
    ::testing::Values(SilenceCase{"ended a millisecond ago", kNowTicks - 10'000, false, false},
                      SilenceCase{"ends exactly now", kNowTicks, false, false},
                      SilenceCase{"ends a millisecond from now", kNowTicks + 10'000, true, true},
                      SilenceCase{"until resumed", kForever, true, true}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Test names may hold only letters, digits and underscores. The cast matters because
        // isalnum is undefined for a negative char.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(SwarmStoreTest, SilenceUntilResumedIsStoredUnchangedAndOtherEndsInMilliseconds) {
    // An hour is 36'000'000'000 ticks or 3'600'000 ms, so 1700000000000 becomes 1700003600000.
    // Dividing the largest value and multiplying it again would not give the same number back, and
    // the silence would no longer count as endless.
    store().replaceSilences("cluster-1", {silenceOf("forever", kForever),
                                          silenceOf("hour", kNowTicks + 36'000'000'000)});
    EXPECT_EQ(raw().rows("SELECT id, until FROM swarm_silences ORDER BY id;"),
              (std::vector<std::string>{"forever|9223372036854775807", "hour|1700003600000"}));
}

TEST_F(SwarmStoreTest, ReplacingSilencesTouchesOneClusterAndTheLaterOfTwoEqualIdsWins) {
    store().replaceSilences("cluster-2", {silenceOf("other", kForever)});
    // Two entries with one id are no error: the second takes the place of the first instead of
    // failing the whole save.
    store().replaceSilences("cluster-1", {silenceOf("x", kForever, "first"),
                                          silenceOf("x", kForever, "second")});
    auto loaded = store().loadSilences("cluster-1", kNowTicks);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].reason, "second");

    store().replaceSilences("cluster-1", {});
    EXPECT_TRUE(store().loadSilences("cluster-1", kNowTicks).empty());
    EXPECT_EQ(store().loadSilences("cluster-2", kNowTicks).size(), 1u);
}

// ---- Metrics ----

TEST_F(SwarmStoreTest, MetricSeriesGivesTheNewestPointsOldestFirst) {
    // Five rounds at 1000 to 5000, each with two instances of one series and another series, so
    // that a query has neighbours to leave out. The 99 is a point's own time, which must not be
    // stored.
    for (int64_t ts = 1000; ts <= 5000; ts += 1000)
        store().recordMetrics("cluster-1",
                              {pointOf("running_replicas", static_cast<double>(ts / 1000), "shop/web", 99),
                               pointOf("running_replicas", 9, "shop/api"),
                               pointOf("tasks_running", 7)},
                              ts);
    // Newer than everything in cluster-1, so it would show up among the newest points if the
    // cluster were not checked.
    store().recordMetrics("cluster-2", {pointOf("running_replicas", 0, "shop/web")}, 6000);

    // The limit cuts off the old end: of 1000 to 5000 the points at 3000, 4000 and 5000 remain,
    // returned in rising order as a chart needs them.
    const auto newest = store().metricSeries("cluster-1", "running_replicas", "shop/web", 0, 3);
    ASSERT_EQ(newest.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(newest[i].ts, static_cast<int64_t>(3000 + 1000 * i)) << "each call's ts, not the point's";
        EXPECT_DOUBLE_EQ(newest[i].value, static_cast<double>(3 + i));
        EXPECT_EQ(newest[i].series, "running_replicas");
        EXPECT_EQ(newest[i].instanceKey, "shop/web");
    }
    // The start time is included, so 4000 and 5000 match.
    EXPECT_EQ(store().metricSeries("cluster-1", "running_replicas", "shop/web", 4000, 100).size(), 2u);
    EXPECT_EQ(store().metricSeries("cluster-1", "tasks_running", "", 0, 100).size(), 5u);

    // Removes what is older than 3000 and keeps the point at exactly 3000. It takes no cluster;
    // the point of cluster-2 stays because its time is 6000.
    store().pruneMetrics(3000);
    EXPECT_EQ(store().metricSeries("cluster-1", "tasks_running", "", 0, 100).size(), 3u);
    EXPECT_EQ(store().metricSeries("cluster-2", "running_replicas", "shop/web", 0, 100).size(), 1u);
}

TEST_F(SwarmStoreTest, AMetricThatCannotBeWrittenKeepsThePointsBeforeIt) {
    raw().refuseInserts("swarm_metrics", "series", "bad");
    CapturedLog log;
    // Unlike the replacements, a batch of metrics is not undone. Recording ends at the first
    // failure: "good" stays and "after" is not written. It is logged as a warning, not as an
    // error.
    store().recordMetrics("cluster-1",
                          {pointOf("good", 1), pointOf("bad", 2),
                           pointOf("after", 3)},
                          1000);
    EXPECT_EQ(log.count(spdlog::level::warn, "SwarmStore: failed to record bad: "), 1) << log.text();
    EXPECT_EQ(raw().rows("SELECT series FROM swarm_metrics;"), std::vector<std::string>{"good"});
}

// ---- Pins, cluster facts and node connections ----

TEST_F(SwarmStoreTest, PinsAreReplacedPerCluster) {
    // The repeated pin must not fail the save; it is stored once.
    store().replacePinnedServices("cluster-1", {"shop/web", "/api", "shop/web"});
    store().replacePinnedServices("cluster-2", {"other/x"});
    auto pins = reopen().loadPinnedServices("cluster-1");
    // Sorted so that the check does not depend on the order in which pins are loaded.
    std::sort(pins.begin(), pins.end());
    EXPECT_EQ(pins, (std::vector<std::string>{"/api", "shop/web"}));

    store().replacePinnedServices("cluster-1", {});
    EXPECT_TRUE(store().loadPinnedServices("cluster-1").empty());
    EXPECT_EQ(store().loadPinnedServices("cluster-2"), std::vector<std::string>{"other/x"});
}

TEST_F(SwarmStoreTest, APinThatCannotBeWrittenLeavesTheStoredPinsAsTheyWere) {
    store().replacePinnedServices("cluster-1", {"shop/web", "shop/db"});
    raw().refuseInserts("swarm_pinned_services", "service_key", "shop/bad");
    CapturedLog log;
    // This save would drop shop/db and then fails on shop/bad, so finding shop/db afterwards
    // proves the rollback.
    store().replacePinnedServices("cluster-1", {"shop/web", "shop/bad"});
    EXPECT_EQ(log.count(spdlog::level::err, "SwarmStore: failed to store pin shop/bad: "), 1) << log.text();
    auto pins = store().loadPinnedServices("cluster-1");
    std::sort(pins.begin(), pins.end());
    EXPECT_EQ(pins, (std::vector<std::string>{"shop/db", "shop/web"}));
}

TEST_F(SwarmStoreTest, EachClusterFactLeavesTheOtherAsItWas) {
    EXPECT_EQ(store().loadLastGoodProfile("cluster-1"), "");
    EXPECT_FALSE(store().loadAllowControl("cluster-1"));

    // Both facts are columns of one row per cluster, so each save may change just its own column.
    // Writing the whole row anew would reset the other one.
    store().saveLastGoodProfile("cluster-1", "12");
    store().saveAllowControl("cluster-1", true);
    EXPECT_EQ(store().loadLastGoodProfile("cluster-1"), "12");
    store().saveLastGoodProfile("cluster-1", "13");
    EXPECT_TRUE(store().loadAllowControl("cluster-1"));

    // Here the flag is saved first, with no row there yet, so the row is created with an empty
    // profile.
    store().saveAllowControl("replay", true);
    EXPECT_EQ(store().loadLastGoodProfile("replay"), "");
    store().saveAllowControl("replay", false);
    EXPECT_FALSE(reopen().loadAllowControl("replay"));
    EXPECT_EQ(store().loadLastGoodProfile("cluster-1"), "13");
    EXPECT_TRUE(store().loadAllowControl("cluster-1"));
    // The bound is far above a time in seconds, so this shows that updated_at was really set and
    // is not in seconds.
    EXPECT_GT(std::stoll(raw().one("SELECT updated_at FROM swarm_cluster_state WHERE cluster_def_id = 'replay';")),
              1'600'000'000'000);
}

TEST_F(SwarmStoreTest, NodeConnectionsNeedAHostName) {
    // Without a host name there is nothing to look a node up by, so the call writes no row at all.
    store().setNodeProfile("cluster-1", "", 5);
    EXPECT_EQ(raw().one("SELECT COUNT(*) FROM swarm_node_profiles;"), "0");
    EXPECT_EQ(store().nodeProfile("cluster-1", ""), 0);

    store().setNodeProfile("cluster-1", "node-1", 5);
    // The key is cluster and host name together: this replaces the 5, while the entry of cluster-2
    // for the same host stands by itself. 0 means that no profile is set.
    store().setNodeProfile("cluster-1", "node-1", 6);
    store().setNodeProfile("cluster-2", "node-1", 7);
    EXPECT_EQ(store().nodeProfile("cluster-1", "node-1"), 6);
    EXPECT_EQ(store().nodeProfile("cluster-1", "node-2"), 0);
    store().deleteNodeProfile("cluster-1", "node-1");
    EXPECT_EQ(store().nodeProfile("cluster-1", "node-1"), 0);
    EXPECT_EQ(store().nodeProfile("cluster-2", "node-1"), 7);
}

// ---- Alert rules ----

AlertRule fullRule() {
    // The target, the severity and the enabled flag differ from the defaults seen on the plain
    // rule below, so a column that was not saved would show.
    AlertRule r;
    r.id = "swarm.restart_storm";
    r.name = "Restart storm";
    r.condition = static_cast<int32_t>(ConditionKind::TaskRestartStorm);
    r.targetGlob = "shop/*";
    r.excludeGlob = "shop/debug";
    r.threshold = 5.5;
    r.windowSec = 300;
    r.forSec = 10;
    r.resolveAfterSec = 60;
    r.severity = static_cast<int32_t>(Severity::Critical);
    r.suppressDuringUpdate = false;
    r.suppressDuringNodeDrain = true;
    r.channels = {"ops", " pager"};
    r.annotationTemplate = "{{service}} restarts";
    r.enabled = false;
    return r;
}

TEST_F(SwarmStoreTest, RulesComeBackWhole) {
    store().replaceAlertRules({fullRule(), ruleOf("plain")});
    // Condition and severity are stored as texts, not numbers. The channels are joined by a bare
    // comma; the blank before "pager" belongs to its name.
    EXPECT_EQ(raw().one("SELECT condition, severity, channels FROM swarm_alert_rules WHERE id = "
                        "'swarm.restart_storm';"),
              "task_restart_storm|critical|ops, pager");

    const auto rules = reopen().loadAlertRules();
    ASSERT_EQ(rules.size(), 2u);
    // Rules come back in the order in which they were saved, so the index can be relied on.
    const AlertRule& r = rules[0];
    const AlertRule expected = fullRule();
    EXPECT_EQ(r.id, expected.id);
    EXPECT_EQ(r.name, expected.name);
    EXPECT_EQ(r.condition, expected.condition);
    EXPECT_EQ(r.targetGlob, expected.targetGlob);
    EXPECT_EQ(r.excludeGlob, expected.excludeGlob);
    EXPECT_DOUBLE_EQ(r.threshold, expected.threshold);
    EXPECT_EQ(r.windowSec, expected.windowSec);
    EXPECT_EQ(r.forSec, expected.forSec);
    EXPECT_EQ(r.resolveAfterSec, expected.resolveAfterSec);
    EXPECT_EQ(r.severity, expected.severity);
    EXPECT_EQ(r.suppressDuringUpdate, expected.suppressDuringUpdate);
    EXPECT_EQ(r.suppressDuringNodeDrain, expected.suppressDuringNodeDrain);
    EXPECT_EQ(r.channels, expected.channels) << "a leading blank is kept";
    EXPECT_EQ(r.annotationTemplate, expected.annotationTemplate);
    EXPECT_EQ(r.enabled, expected.enabled);

    const AlertRule& plain = rules[1];
    // A rule with nothing but an id targets everything, warns, and is enabled.
    EXPECT_EQ(plain.targetGlob, "*");
    EXPECT_EQ(plain.severity, static_cast<int32_t>(Severity::Warning));
    EXPECT_TRUE(plain.channels.empty());
    EXPECT_TRUE(plain.enabled);
}

struct SavedRulesCase {
    const char* name;
    std::vector<std::vector<std::string>> saves;  // rule ids of each save, in order
    // What rulesSaved() has to report after the file was opened again.
    bool saved;
    std::vector<std::string> loaded;
};
void PrintTo(const SavedRulesCase& c, std::ostream* os) { *os << c.name; }

class SwarmStoreSavedRulesTest : public SwarmStoreTest, public ::testing::WithParamInterface<SavedRulesCase> {};

// No rows can mean two things: the user has not saved yet, or has deleted every rule. The marker
// is what tells them apart, so it has to be written for an empty save too.
TEST_P(SwarmStoreSavedRulesTest, TheMarkerTellsNoSaveFromAnEmptySave) {
    const SavedRulesCase& c = GetParam();
    for (const auto& ids : c.saves) {
        std::vector<AlertRule> rules;
        for (const auto& id : ids) rules.push_back(ruleOf(id));
        store().replaceAlertRules(rules);
    }
    // Read from a freshly opened store, so that the marker has to come from the file.
    SwarmStore& next = reopen();
    EXPECT_EQ(next.rulesSaved(), c.saved) << c.name;
    std::vector<std::string> ids;
    for (const auto& r : next.loadAlertRules()) ids.push_back(r.id);
    EXPECT_EQ(ids, c.loaded) << c.name;
}

// In the table {} means no save at all, while {{}} is one save of an empty set. The tests are
// numbered because the descriptions contain blanks and commas, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Saves, SwarmStoreSavedRulesTest,
    ::testing::Values(SavedRulesCase{"never saved", {}, false, {}},
                      SavedRulesCase{"an empty set saved", {{}}, true, {}},
                      SavedRulesCase{"every rule deleted after a save", {{"a", "b"}, {}}, true, {}},
                      SavedRulesCase{"only rules without an id", {{"", ""}}, true, {}},
                      // Sort positions count only the rules written, so the gap leaves no hole in the order.
                      SavedRulesCase{"user order, empty ids skipped", {{"z", "", "m", "a"}}, true, {"z", "m", "a"}}),
    [](const auto& info) { return "save" + std::to_string(info.index); });

TEST_F(SwarmStoreTest, SortPositionsCountOnlyTheRulesWritten) {
    store().replaceAlertRules({ruleOf("z"), AlertRule{}, ruleOf("m")});
    // Taken from the place in the list, m would have got 2.
    EXPECT_EQ(raw().rows("SELECT id, sort_order FROM swarm_alert_rules ORDER BY sort_order;"),
              (std::vector<std::string>{"z|0", "m|1"}));
}

TEST_F(SwarmStoreTest, StoredRuleTextsAreReadLeniently) {
    store().replaceAlertRules({ruleOf("r")});
    // Without a WHERE this changes the single row there is. Empty parts between commas are
    // dropped. Severity texts are matched exactly, so "Critical" falls back to warning, and an
    // unknown condition becomes 0.
    raw().exec("UPDATE swarm_alert_rules SET channels = ',ops,,pager,', severity = 'Critical', "
               "condition = 'no_such_condition';");
    const auto rules = store().loadAlertRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].channels, (std::vector<std::string>{"ops", "pager"}));
    EXPECT_EQ(rules[0].severity, static_cast<int32_t>(Severity::Warning));
    EXPECT_EQ(rules[0].condition, 0);
}

TEST_F(SwarmStoreTest, ARuleThatCannotBeWrittenUndoesTheSaveAndWritesNoMarker) {
    raw().refuseInserts("swarm_alert_rules", "id", "bad");
    CapturedLog log;
    // "good" is written before "bad" fails, so both it and the marker have to be missing
    // afterwards, as if nothing had been saved.
    store().replaceAlertRules({ruleOf("good"), ruleOf("bad")});
    EXPECT_EQ(log.count(spdlog::level::err, "SwarmStore: rule insert failed: "), 1) << log.text();
    EXPECT_FALSE(store().rulesSaved());
    EXPECT_TRUE(store().loadAlertRules().empty());
}

TEST_F(SwarmStoreTest, AMarkerThatCannotBeWrittenUndoesTheSave) {
    store().replaceAlertRules({ruleOf("kept")});
    // Has no condition, so each insert of a marker fails from here on. The first save must come
    // before it, since that one needs its marker.
    raw().exec("CREATE TRIGGER refuse_marker BEFORE INSERT ON swarm_rules_meta BEGIN SELECT RAISE(ABORT, 'refused'); "
               "END;");
    CapturedLog log;
    // Saving an empty set removes the stored rules and then fails on the marker. The rollback has
    // to bring "kept" back.
    store().replaceAlertRules({});
    EXPECT_EQ(log.count(spdlog::level::err, "SwarmStore: rules marker failed: "), 1) << log.text();
    EXPECT_TRUE(store().rulesSaved());
    ASSERT_EQ(store().loadAlertRules().size(), 1u) << "the earlier save stays whole";
}

// ---- Webhooks ----

TEST_F(SwarmStoreTest, WebhooksComeBackByNameWithTheirHeaderNamesAndNoSecret) {
    WebhookConfig ops = webhookOf("w1", "ops");
    ops.credentialRef = "swarm-webhook:w1";
    ops.format = 1;
    ops.bodyTemplate = "{{summary}}";
    // Header values may hold tokens, so none of this may reach the file; the names alone are
    // stored.
    ops.headers = {{"X-Token", "t\xc3\xa9"}, {"Accept", "x/y"}};
    ops.minSeverity = 2;
    ops.enabled = false;
    WebhookConfig audit = webhookOf("w2", "audit");
    audit.format = 2;
    // The entry without an id is skipped and does not fail the others.
    store().replaceWebhooks({ops, webhookOf("", "no id"), audit});

    // The header names are kept as a JSON object with empty values, in alphabetical order. Without
    // headers the column is an empty text, not an empty object.
    EXPECT_EQ(raw().rows("SELECT id, format, headers_json, min_severity, enabled FROM swarm_webhooks ORDER BY id;"),
              (std::vector<std::string>{"w1|discord|{\"Accept\":\"\",\"X-Token\":\"\"}|2|0",
                                        "w2|generic||0|1"}));

    const auto loaded = reopen().loadWebhooks();
    ASSERT_EQ(loaded.size(), 2u);
    // Sorted by name: "audit" comes before "ops", the reverse of both the id order and the order
    // of saving.
    EXPECT_EQ(loaded[0].id, "w2");
    EXPECT_TRUE(loaded[0].headers.empty());
    const WebhookConfig& w = loaded[1];
    EXPECT_EQ(w.id, "w1");
    EXPECT_EQ(w.name, "ops");
    EXPECT_EQ(w.credentialRef, "swarm-webhook:w1");
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.bodyTemplate, "{{summary}}");
    EXPECT_EQ(w.headers, (std::map<std::string, std::string>{{"Accept", ""}, {"X-Token", ""}}));
    EXPECT_EQ(w.minSeverity, 2);
    EXPECT_FALSE(w.enabled);

    store().replaceWebhooks({});
    EXPECT_TRUE(store().loadWebhooks().empty());
}

struct StoredWebhookCase {
    const char* name;
    // Pasted into a quoted SQL text as it is, so a case must not contain a single quote.
    const char* headersJson;
    int minSeverity;
    std::map<std::string, std::string> headers;
    // Severities run from 0 to 2, and a stored number outside that range is moved to the nearest
    // end: 7 becomes 2 and -1 becomes 0.
    int32_t expectedMinSeverity;
};
void PrintTo(const StoredWebhookCase& c, std::ostream* os) { *os << c.name; }

class SwarmStoreStoredWebhookTest : public SwarmStoreTest,
                                    public ::testing::WithParamInterface<StoredWebhookCase> {};

TEST_P(SwarmStoreStoredWebhookTest, StoredTextsAreReadLeniently) {
    const auto& c = GetParam();
    store();
    // The columns that are not named take their defaults from the table, so each case varies just
    // these two.
    raw().exec(std::string("INSERT INTO swarm_webhooks (id, headers_json, min_severity) VALUES ('w', '") +
               c.headersJson + "', " + std::to_string(c.minSeverity) + ");");
    const auto loaded = store().loadWebhooks();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].headers, c.headers) << c.headersJson;
    EXPECT_EQ(loaded[0].minSeverity, c.expectedMinSeverity) << c.minSeverity;
}

// Of the mixed members only "a" survives, because its value is a text. An array, a number, a
// broken object and an empty text give no headers, yet the webhook itself is still loaded.
INSTANTIATE_TEST_SUITE_P(
    Texts, SwarmStoreStoredWebhookTest,
    ::testing::Values(StoredWebhookCase{"array", "[\"a\"]", 7, {}, 2}, StoredWebhookCase{"number", "42", -1, {}, 0},
                      StoredWebhookCase{"mixedMembers", "{\"a\":\"1\",\"b\":2,\"c\":null}", 1, {{"a", "1"}}, 1},
                      StoredWebhookCase{"broken", "{\"a\":", 0, {}, 0}, StoredWebhookCase{"empty", "", 2, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwarmStoreTest, AHeaderNameThatIsNotUtf8IsSavedWithAReplacementCharacter) {
    WebhookConfig odd = webhookOf("odd");
    // The byte ff cannot occur in UTF-8, which JSON requires. In the name it is replaced by
    // U+FFFD, the bytes ef bf bd; the value is not stored anyway.
    odd.headers = {{"X-\xff", "Bearer \xff-secret"}};
    // Saved together with a normal webhook to show that one odd name does not fail the whole save.
    store().replaceWebhooks({webhookOf("new"), odd});
    EXPECT_EQ(raw().rows("SELECT id, headers_json FROM swarm_webhooks ORDER BY id;"),
              (std::vector<std::string>{"new|", "odd|{\"X-\xef\xbf\xbd\":\"\"}"}));
}

// ---- Audit trail ----

AuditEntry auditEntry(int64_t at, const std::string& cluster, const std::string& kind) {
    AuditEntry e;
    e.at = at;
    e.clusterDefId = cluster;
    e.clusterName = "Shop";
    e.viaNode = "mgr-1";
    e.actor = "local";
    e.kind = kind;
    e.target = "shop/web";
    e.command = "docker service scale 'shop_web'=3";
    // beginAudit replaces this with "in-flight", while appendAudit stores it as given.
    e.result = "ignored";
    return e;
}

TEST_F(SwarmStoreTest, AnActionIsAuditedInFlightAndThenFinished) {
    // The row is written before the action runs, so an action cut short by the end of the program
    // still leaves its trace.
    const int64_t id = store().beginAudit(auditEntry(1000, "cluster-1", "scale"));
    ASSERT_GT(id, 0);
    auto rows = store().queryAudit("cluster-1", 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, "in-flight");

    store().finishAudit(id, "failed", 1, "Error: --password=[REDACTED] refused", 250, false);
    const int64_t blocked = store().beginAudit(auditEntry(2000, "cluster-1", "drain"));
    store().finishAudit(blocked, "blocked", 0, "", 0, true);
    // Ids of 0 and below stand for a row that was not written; finishing them must not touch any
    // other row.
    store().finishAudit(0, "never", 9, "", 9, true);
    store().finishAudit(-1, "never", 9, "", 9, true);

    rows = reopen().queryAudit("cluster-1", 10);
    ASSERT_EQ(rows.size(), 2u);
    // Newest first: the action at 2000 comes before the one at 1000.
    EXPECT_EQ(rows[0].kind, "drain");
    EXPECT_EQ(rows[0].result, "blocked");
    EXPECT_TRUE(rows[0].readOnlyBlocked);
    const AuditEntry& a = rows[1];
    EXPECT_EQ(a.at, 1000);
    EXPECT_EQ(a.clusterDefId, "cluster-1");
    EXPECT_EQ(a.clusterName, "Shop");
    EXPECT_EQ(a.viaNode, "mgr-1");
    EXPECT_EQ(a.actor, "local");
    EXPECT_EQ(a.kind, "scale");
    EXPECT_EQ(a.target, "shop/web");
    EXPECT_EQ(a.command, "docker service scale 'shop_web'=3");
    EXPECT_EQ(a.result, "failed");
    EXPECT_EQ(a.exitCode, 1);
    EXPECT_EQ(a.stderrText, "Error: --password=[REDACTED] refused");
    EXPECT_EQ(a.durationMs, 250);
    EXPECT_FALSE(a.readOnlyBlocked);
    EXPECT_EQ(raw().one("SELECT COUNT(*) FROM swarm_audit WHERE result = 'never';"), "0");
}

TEST_F(SwarmStoreTest, AuditRowsComeNewestFirstPerClusterOrAll) {
    store().appendAudit(auditEntry(1000, "cluster-1", "first"));
    store().appendAudit(auditEntry(3000, "cluster-2", "other"));
    store().appendAudit(auditEntry(2000, "cluster-1", "tie-a"));
    store().appendAudit(auditEntry(2000, "cluster-1", "tie-b"));

    auto kinds = [](const std::vector<AuditEntry>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.kind + ":" + r.result);
        return out;
    };
    // Rows with the same time are ordered by their insertion, the later first, so tie-b comes
    // before tie-a.
    EXPECT_EQ(kinds(store().queryAudit("cluster-1", 10)),
              (std::vector<std::string>{"tie-b:ignored", "tie-a:ignored", "first:ignored"}));
    EXPECT_EQ(kinds(store().queryAudit("cluster-1", 2)), (std::vector<std::string>{"tie-b:ignored", "tie-a:ignored"}));
    // An empty cluster id asks for all clusters, and the limit then applies to the merged list.
    EXPECT_EQ(kinds(store().queryAudit("", 2)), (std::vector<std::string>{"other:ignored", "tie-b:ignored"}));
    EXPECT_TRUE(store().queryAudit("cluster-3", 10).empty());
}

TEST_F(SwarmStoreTest, AnAuditRowThatCannotBeWrittenGivesNoId) {
    raw().refuseInserts("swarm_audit", "kind", "refused");
    CapturedLog log;
    // The action's caller gets 0 instead of an exception. appendAudit has no result to return, so
    // for it the log line is the sole sign, which makes two lines in total.
    EXPECT_EQ(store().beginAudit(auditEntry(1, "cluster-1", "refused")), 0);
    store().appendAudit(auditEntry(1, "cluster-1", "refused"));
    EXPECT_EQ(log.count(spdlog::level::err, "SwarmStore: audit insert failed: "), 2) << log.text();
    // The trigger matches one kind only, so this insert shows that the store still works after the
    // failures.
    EXPECT_GT(store().beginAudit(auditEntry(1, "cluster-1", "scale")), 0);
}

TEST_F(SwarmStoreTest, ActionThreadsAuditAtOnceWhileTheUiThreadWrites) {
    constexpr int kThreads = 4;
    constexpr int kActions = 25;
    // Sized before the threads start, so that each thread appends to its own inner vector and the
    // outer one does not move.
    std::vector<std::vector<int64_t>> ids(kThreads);
    // Opened here because store() creates the store on first use without a lock, which several
    // threads must not do at once.
    SwarmStore& shared = store();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&shared, t, &ids] {
                for (int i = 0; i < kActions; ++i) {
                    // Inserting a row and reading its id must be one step inside the store. If two
                    // threads could mix them, one would get the other's id and finish the wrong
                    // row.
                    const int64_t id = shared.beginAudit(auditEntry(i, "cluster-" + std::to_string(t), "scale"));
                    ids[t].push_back(id);
                    shared.finishAudit(id, "ok:" + std::to_string(t), 0, "", i, false);
                }
            });
        // Meanwhile this thread writes to other tables through the same store, so the threads'
        // audit writes have to get along with its rule replacements.
        for (int i = 0; i < kActions; ++i) {
            store().replaceAlertRules({ruleOf("r" + std::to_string(i))});
            store().recordMetrics("cluster-0", {pointOf("tasks_running", i)}, i);
        }
        // The ids are read below without a lock, so the threads must have ended first.
        for (auto& thread : threads) thread.join();
    }
    std::vector<int64_t> all;
    for (const auto& perThread : ids) all.insert(all.end(), perThread.begin(), perThread.end());
    std::sort(all.begin(), all.end());
    // After sorting, equal ids would be neighbours, and the first is the smallest, so one check
    // for above 0 covers them all.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "every action got its own row";
    EXPECT_GT(all.front(), 0);
    for (int t = 0; t < kThreads; ++t) {
        // The limit of 100 is above the 25 rows expected, so surplus rows would be noticed.
        const auto rows = store().queryAudit("cluster-" + std::to_string(t), 100);
        ASSERT_EQ(rows.size(), static_cast<size_t>(kActions));
        for (const auto& row : rows) EXPECT_EQ(row.result, "ok:" + std::to_string(t)) << "finished its own row";
    }
    // Each save replaced the whole set, so one rule is left however the threads were interleaved.
    EXPECT_EQ(store().loadAlertRules().size(), 1u);
}

// ---- Text forms shared with the rules file and the webhook editor ----

TEST(SwarmAlertTexts, RoundTripAndFallBack) {
    // The kinds run from 0 to 17. Each has to survive the way to text and back, since the text is
    // what is stored.
    for (int32_t kind = 0; kind < 18; ++kind) EXPECT_EQ(conditionKindFromId(conditionIdOf(kind)), kind);
    EXPECT_EQ(conditionIdOf(17), "collector_unreachable");
    // Numbers outside the range on either side give this text instead of failing.
    EXPECT_EQ(conditionIdOf(18), "service_replicas_below_desired");
    EXPECT_EQ(conditionIdOf(-1), "service_replicas_below_desired");
    EXPECT_EQ(conditionKindFromId(""), 0);
    // Condition texts are matched with their case, so the capital letter makes this one unknown,
    // and unknown texts give 0.
    EXPECT_EQ(conditionKindFromId("Node_down"), 0);

    EXPECT_EQ(severityId(0), "info");
    EXPECT_EQ(severityId(2), "critical");
    // For an unknown number the stored text falls back to a valid severity, while the label shown
    // says that it is unknown.
    EXPECT_EQ(severityId(7), "warning");
    EXPECT_EQ(severityLabel(7), "unknown");
    // Matching is exact, so "Critical" is not recognised and gives 1, the warning level, just as
    // an empty text does.
    EXPECT_EQ(parseSeverity("Critical"), 1);
    EXPECT_EQ(parseSeverity("info"), 0);
    EXPECT_EQ(parseSeverity(""), 1);

    EXPECT_EQ(webhookFormatName(1), "discord");
    EXPECT_EQ(webhookFormatName(9), "generic");
    EXPECT_EQ(webhookFormatFromName("Slack"), 2);
    EXPECT_EQ(webhookFormatFromName("slack"), 0);
}

} // namespace
} // namespace ovrin::swarm
