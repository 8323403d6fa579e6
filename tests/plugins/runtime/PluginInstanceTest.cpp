#include "app/CancelToken.h"
#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/PluginInstance.h"
#include "plugins/runtime/TransportLease.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/plugins/runtime/RegistryWait.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plug-in whose collect returns `collect` (a Lua expression list) and whose transform returns `transform`
// (with the collected text as `text`).
std::string hooks(const std::string& collect, const std::string& transform) {
    return "function collect(ssh, cfg) return " + collect + " end\n" +
           "function transform(text, cfg) return " + transform + " end\n";
}

class PluginInstanceTest : public ::testing::Test {
protected:
    std::unique_ptr<PluginInstance> make(const std::string& script, PluginMetadata metadata = {},
                                         bool withStore = true) {
        if (metadata.id.empty()) metadata.id = "probe";
        const auto folder = dir / ("p" + std::to_string(++made));
        std::filesystem::create_directories(folder);
        writeFile(folder / "plugin.lua", script);
        metadata.script_path = (folder / "plugin.lua").string();
        PluginEngine::InstanceContext context{lease, cancel, withStore ? &store : nullptr, &center, nullptr, 7, {}, {}};
        return std::make_unique<PluginInstance>(metadata, ConnectionProfile{}, context);
    }
    std::string snapshot(const std::string& id = "probe") { return store.snapshot(id, 7); }
    // The sentence a refused result gives the script; empty when it was stored.
    static std::string storeIn(PluginInstance& instance, const std::string& result) {
        std::string error;
        return instance.storeResult(result, error) ? std::string() : error;
    }

    TempDir dir;
    PluginDataStore store{(dir / "plugins.db").string()};
    NotificationCenter center;
    std::shared_ptr<TransportLease> lease = std::make_shared<TransportLease>(nullptr);
    std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
    int made = 0;
};

TEST_F(PluginInstanceTest, TransformResultsAreStoredAsTheirText) {
    struct Row {
        std::string collect;
        std::string transform;
        std::string stored;
    };
    const std::vector<Row> rows = {
        {"'x'", "{1, 2, 3}", "[1,2,3]"},
        {"'x'", "{}", "{}"},
        {"'x'", "{x = 1, [2] = true}", R"({"2":true,"x":1})"},
        {"'x'", "(function() local t = {} t[1] = 'a' t[3] = 'c' return t end)()", R"(["a",null])"},
        {"'x'", "{name = 'caf\\u{e9}', ratio = 0.5, f = print}", "{\"f\":null,\"name\":\"caf\xc3\xa9\",\"ratio\":0.5}"},
        {"'x'", "'not json {'", "not json {"},
        {"'x'", "12", "12"},
        {"'x'", "nil", ""},
        {"'x'", "1, {last = true}", R"({"last":true})"},
        {"'x'", "'cut\\0here'", "cut"},
        // What collect gave reaches transform as text.
        {"nil", "{got = text}", R"({"got":""})"},
        {"'first', 'second'", "{got = text}", R"({"got":"second"})"},
        {"42", "{got = text}", R"({"got":"42"})"},
        {"{}", "{got = text}", R"({"got":""})"},
        {"'a\\0b'", "{got = text}", R"({"got":"a"})"},
    };
    for (const Row& row : rows) {
        auto instance = make(hooks(row.collect, row.transform));
        ASSERT_TRUE(instance->runCollection()) << row.transform << ": " << instance->health(1).lastError;
        EXPECT_EQ(snapshot(), row.stored) << row.collect << " / " << row.transform;
    }
}

TEST_F(PluginInstanceTest, HostileResultsFailTheRunWithASentence) {
    struct Row {
        std::string script;
        std::string error;
    };
    const std::vector<Row> rows = {
        {hooks("'x'", "(function() local t = {} t.self = t return t end)()"), "table contains itself"},
        {hooks("'x'", "(function() local t = {} local c = t for i = 1, 200 do c.n = {} c = c.n end return t end)()"),
         "nested too deeply"},
        {hooks("'x'", "{bad = '\\xff\\xfe'}"), "invalid UTF-8"},
        {hooks("'x'", "(function() local s = string.rep('a', 1 << 20) local t = {} for i = 1, 8 do t[i] = s end "
                      "return t end)()"),
         "value too large"},
        {hooks("'x'", "(function() local s = string.rep('a', 5 << 20) return s end)()"), "value too large"},
        {hooks("'x'", "setmetatable({}, {__len = function() return 1 << 40 end})"), ""},
        {hooks("error('collect broke')", "{}"), "collect broke"},
        {hooks("(function() while true do end end)()", "{}"), "CPU instruction limit exceeded"},
        {"function collect() return 'x' end", "'transform' is not a function"},
        {hooks("'x'", "(function() local t = {} for i = 1, 1e7 do t[i] = i end return t end)()"),
         "Memory limit exceeded"},
    };
    for (const Row& row : rows) {
        auto instance = make(row.script);
        const bool ok = instance->runCollection();
        const PluginHealth health = instance->health(8);
        if (row.error.empty()) {
            // A length metamethod is not asked: the raw table is empty.
            EXPECT_TRUE(ok) << health.lastError;
            EXPECT_EQ(snapshot(), "{}");
            continue;
        }
        EXPECT_FALSE(ok) << row.script;
        EXPECT_NE(health.lastError.find(row.error), std::string::npos) << row.script << " gave " << health.lastError;
        EXPECT_EQ(health.consecutiveFailures, 1);
        EXPECT_EQ(instance->state(), IPluginInstance::State::Active);
    }
}

TEST_F(PluginInstanceTest, AScriptThatDoesNotLoadLeavesErrorUntilResumeOrReload) {
    auto instance = make("function collect( return 'x' end");
    EXPECT_EQ(instance->state(), IPluginInstance::State::Error);
    PluginHealth health = instance->health(8);
    EXPECT_NE(health.lastError.find("plugin.lua"), std::string::npos) << health.lastError;
    EXPECT_EQ(health.consecutiveFailures, 0);
    EXPECT_FALSE(instance->runCollection());
    std::vector<widget::WidgetDesc> widgets;
    EXPECT_FALSE(instance->callRender(widgets));
    StatusBarSegment segment;
    EXPECT_EQ(instance->callRenderStatusbar(segment), IPluginInstance::StatusbarRender::Unchanged);

    // Resume runs what is there: nothing.
    instance->resume();
    EXPECT_EQ(instance->state(), IPluginInstance::State::Active);
    EXPECT_FALSE(instance->runCollection());
    EXPECT_EQ(instance->health(8).lastError, "'collect' is not a function");

    // The script mended on disk: a reload from any state loads it and clears the back-off, keeping the history.
    writeFile(instance->metadata().script_path, hooks("'x'", "{ok = true}"));
    instance->pause();
    std::string error;
    ASSERT_TRUE(instance->reload(error)) << error;
    EXPECT_EQ(instance->state(), IPluginInstance::State::Active);
    health = instance->health(8);
    EXPECT_EQ(health.consecutiveFailures, 0);
    EXPECT_EQ(health.nextRetry, Clock::time_point{});
    EXPECT_EQ(health.recordedRuns, 1);
    EXPECT_TRUE(instance->runCollection());
    EXPECT_EQ(snapshot(), R"({"ok":true})");

    // Broken again: the reload fails with the reason and the instance stops running.
    writeFile(instance->metadata().script_path, "this is not lua");
    EXPECT_FALSE(instance->reload(error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(instance->state(), IPluginInstance::State::Error);
    EXPECT_EQ(instance->health(8).lastError, error);
}

TEST_F(PluginInstanceTest, BytecodeAndTopLevelLoopsDoNotLoad) {
    EXPECT_EQ(make("\x1bLua\x54\x00")->state(), IPluginInstance::State::Error);
    auto looping = make("while true do end");
    EXPECT_EQ(looping->state(), IPluginInstance::State::Error);
    EXPECT_NE(looping->health(1).lastError.find("CPU instruction limit exceeded"), std::string::npos);
}

TEST_F(PluginInstanceTest, PausedInstancesDoNotRunAndConfigurationReachesTheHooks) {
    auto instance = make(hooks("cfg.host", "{host = text, mode = cfg.mode}"));
    instance->setConfig({{"host", "alpha"}, {"mode", "polling"}});
    instance->pause();
    EXPECT_EQ(instance->state(), IPluginInstance::State::Paused);
    EXPECT_FALSE(instance->runCollection());
    EXPECT_EQ(snapshot(), "");
    instance->resume();
    ASSERT_TRUE(instance->runCollection());
    EXPECT_EQ(snapshot(), R"({"host":"alpha","mode":"polling"})");
}

TEST_F(PluginInstanceTest, OnlyAStreamingPluginWithTheTextModeStreamStreams) {
    struct Row {
        bool streaming;
        nlohmann::json config;
        bool streams;
    };
    const std::vector<Row> rows = {
        {true, {{"mode", "stream"}}, true},
        {true, {{"mode", "polling"}}, false},
        {true, nlohmann::json::object(), false},
        {true, {{"mode", 5}}, false},
        {true, {{"mode", {{"stream", true}}}}, false},
        {true, {{"mode", nullptr}}, false},
        {true, nlohmann::json::array({"stream"}), false},
        {false, {{"mode", "stream"}}, false},
    };
    for (const Row& row : rows) {
        PluginMetadata metadata;
        metadata.streaming = row.streaming;
        auto instance = make(hooks("'x'", "{}"), metadata);
        instance->setConfig(row.config);
        EXPECT_EQ(instance->isStreaming(), row.streams) << row.streaming << " " << row.config.dump();
        // A plug-in that does not stream polls, whatever its mode says.
        if (!row.streams) EXPECT_TRUE(instance->runCollection());
    }
}

TEST_F(PluginInstanceTest, FailuresBackOffAndSuccessRetryNowAndResumeClearIt) {
    CapturedLog log;
    auto instance = make("n = 0\nfunction collect() n = n + 1 "
                         "if n <= 3 then error('down https://u:s3cret@example.org/x') end return 'x' end\n"
                         "function transform() return {} end\n",
                         PluginMetadata{.id = "sysinfo"});
    const std::vector<std::pair<int64_t, int64_t>> windows = {{1500, 2500}, {3000, 5000}, {6000, 10000}};
    for (size_t attempt = 1; attempt <= windows.size(); ++attempt) {
        const auto before = Clock::now();
        EXPECT_FALSE(instance->runCollection());
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(instance->nextRetryAt() - before);
        EXPECT_GE(wait.count(), windows[attempt - 1].first - 50) << attempt;
        EXPECT_LE(wait.count(), windows[attempt - 1].second + 50) << attempt;
        EXPECT_EQ(instance->health(8).consecutiveFailures, static_cast<int32_t>(attempt));
    }
    EXPECT_EQ(log.count(spdlog::level::warn, "Plugin sysinfo: tick failed (attempt 3, backoff "), 1) << log.text();
    // The address's secret stays out of the log.
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
    PluginHealth health = instance->health(2);
    ASSERT_EQ(health.recentFailures.size(), 2u);
    EXPECT_GE(health.recentFailures[0].at, health.recentFailures[1].at);
    EXPECT_NE(health.lastError.find("s3cret"), std::string::npos);  // the manager shows the user's own text

    instance->retryNow();
    health = instance->health(8);
    EXPECT_EQ(health.consecutiveFailures, 0);
    EXPECT_EQ(health.nextRetry, Clock::time_point{});
    EXPECT_TRUE(health.lastError.empty());
    EXPECT_EQ(health.recordedRuns, 3);  // the history stays

    EXPECT_TRUE(instance->runCollection());
    health = instance->health(8);
    EXPECT_EQ(health.recordedRuns, 4);
    EXPECT_DOUBLE_EQ(health.successRatio, 0.25);
    EXPECT_EQ(health.recentFailures.size(), 3u);
    EXPECT_EQ(instance->health(0).recentFailures.size(), 0u);
}

TEST(PluginRunHistory, KeepsTheNewestRunsAndCountsOnlyThose) {
    PluginRunHistory history;
    EXPECT_DOUBLE_EQ(history.successRatio(), 1.0);
    // 70 runs: the first 6 fail and drop out; of the 64 kept, runs 10, 40 and 60 failed.
    for (int run = 1; run <= 70; ++run) {
        const bool failed = run <= 6 || run == 10 || run == 40 || run == 60;
        history.push(!failed, failed ? "run " + std::to_string(run) : "ignored");
    }
    EXPECT_EQ(history.size(), 64u);
    EXPECT_DOUBLE_EQ(history.successRatio(), 61.0 / 64.0);
    const auto failed = history.failedRuns(8);
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0].error, "run 60");
    EXPECT_EQ(failed[1].error, "run 40");
    EXPECT_EQ(failed[2].error, "run 10");
    EXPECT_EQ(history.failedRuns(1).size(), 1u);
    EXPECT_TRUE(history.failedRuns(0).empty());

    PluginRunHistory tiny(0);
    tiny.push(true, "dropped");
    tiny.push(false, "kept");
    EXPECT_EQ(tiny.size(), 1u);
    EXPECT_DOUBLE_EQ(tiny.successRatio(), 0.0);
    PluginRunHistory okOnly(4);
    okOnly.push(true, "text of an ok run");
    EXPECT_TRUE(okOnly.failedRuns(4).empty());
}

TEST(PluginBackoff, DelaysGrowToTheCapWithAQuarterOfJitter) {
    struct Row {
        int attempt;
        int64_t low;
        int64_t high;
    };
    for (const Row& row : std::vector<Row>{{0, 0, 0}, {-3, 0, 0}, {1, 1500, 2499}, {2, 3000, 4999},
                                           {9, 225000, 374999}, {40, 225000, 374999}, {100000, 225000, 374999}}) {
        for (int draw = 0; draw < 50; ++draw) {
            const int64_t delay = computeRetryBackoff(row.attempt, kPluginBackoff);
            EXPECT_GE(delay, row.low) << row.attempt;
            EXPECT_LE(delay, row.high) << row.attempt;
        }
    }
    for (int draw = 0; draw < 50; ++draw) {
        const int64_t reopen = PluginInstance::streamReopenDelay();
        EXPECT_GE(reopen, 10000);
        EXPECT_LE(reopen, 19999);
    }
}

// Stored rows of one result per data type.
TEST_F(PluginInstanceTest, ResultsOfTimeseriesPluginsAddSamples) {
    PluginMetadata metadata;
    metadata.data_type = "timeseries";
    auto instance = make(hooks("'x'", "{}"), metadata);

    storeIn(*instance, R"({"_ts":[{"series":"cpu","value":12.5,"unit":"%"}],"other":1})");
    EXPECT_EQ(snapshot(), R"({"_ts":[{"series":"cpu","value":12.5,"unit":"%"}],"other":1})");
    auto cpu = store.latest("probe", 7, "cpu");
    ASSERT_TRUE(cpu);
    EXPECT_DOUBLE_EQ(cpu->value, 12.5);
    EXPECT_EQ(cpu->unit, "%");
    EXPECT_EQ(cpu->labels, "");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    EXPECT_NEAR(cpu->timestamp, std::chrono::duration<double>(now).count(), 5);

    // Defaults, labels of any JSON type, and one time for the samples of a result.
    storeIn(*instance, R"({"_ts":[{"value":3},{"series":"l","labels":{"k":"v"}},{"series":"s","labels":"t"},)"
                          R"({"series":"n","labels":null}]})");
    ASSERT_TRUE(store.latest("probe", 7, ""));
    EXPECT_DOUBLE_EQ(store.latest("probe", 7, "")->value, 3);
    EXPECT_EQ(store.latest("probe", 7, "l")->labels, R"({"k":"v"})");
    EXPECT_DOUBLE_EQ(store.latest("probe", 7, "l")->value, 0);
    EXPECT_EQ(store.latest("probe", 7, "s")->labels, R"("t")");
    EXPECT_EQ(store.latest("probe", 7, "n")->labels, "null");
    EXPECT_DOUBLE_EQ(store.latest("probe", 7, "l")->timestamp, store.latest("probe", 7, "n")->timestamp);

    // A bad element ends the result: what came before it stays.
    CapturedLog log;
    storeIn(*instance, R"({"_ts":[{"series":"a","value":1},"plain",{"series":"b","value":2}]})");
    EXPECT_EQ(store.count("probe", 7, "a"), 1);
    EXPECT_EQ(store.count("probe", 7, "b"), 0);
    storeIn(*instance, R"({"_ts":[{"series":"c","value":"12"}]})");
    storeIn(*instance, R"({"_ts":[{"series":5,"value":1}]})");
    EXPECT_EQ(store.count("probe", 7, "c"), 0);
    EXPECT_EQ(log.count(spdlog::level::debug, "Plugin probe: timeseries parse failed: "), 3) << log.text();

    // Results without the reserved array keep only their snapshot, silently.
    for (const std::string& result : {R"([{"series":"z"}])", R"({"_ts":{"series":"z"}})", R"({"ts":[]})"}) {
        storeIn(*instance, result);
        EXPECT_EQ(snapshot(), result);
    }
    EXPECT_EQ(store.count("probe", 7, "z"), 0);
    EXPECT_EQ(log.count(spdlog::level::debug, "parse failed"), 3);
    storeIn(*instance, "not json");
    EXPECT_EQ(snapshot(), "not json");
    EXPECT_EQ(log.count(spdlog::level::debug, "Plugin probe: timeseries parse failed: "), 4);
}

// A result may carry a bounded number of rows: past it the run fails with a sentence saying so and nothing of
// the result is stored.
TEST_F(PluginInstanceTest, AResultWithTooManyRowsFailsTheRunAndStoresNothing) {
    for (const char* type : {"timeseries", "log"}) {
        SCOPED_TRACE(type);
        PluginMetadata metadata;
        metadata.data_type = type;
        metadata.id = std::string("rows_") + type;
        const std::string array = metadata.data_type == "log" ? "_logs" : "_ts";
        const std::string rows = "(function() local t = {} for i = 1, cfg.n do t[i] = {value = i, message = 'm'} end "
                                 "return {" + array + " = t} end)()";
        auto instance = make(hooks("'x'", rows), metadata);
        instance->setConfig({{"n", 1001}});
        EXPECT_FALSE(instance->runCollection());
        EXPECT_EQ(instance->health(1).lastError, array + " holds 1001 entries; a result may carry at most 1000");
        EXPECT_EQ(snapshot(metadata.id), "");
        instance->setConfig({{"n", 1000}});
        instance->retryNow();
        EXPECT_TRUE(instance->runCollection()) << instance->health(1).lastError;
        EXPECT_NE(snapshot(metadata.id), "");
    }
}

TEST_F(PluginInstanceTest, ResultsOfLogPluginsAddEntriesAndKeepTheRetainedCount) {
    PluginMetadata metadata;
    metadata.data_type = "log";
    metadata.retention = "3";
    auto instance = make(hooks("'x'", "{}"), metadata);
    storeIn(*instance, R"({"_logs":[{"timestamp":100.5,"level":"warn","message":"m1","source":"s",)"
                          R"("labels":{"a":1}},{"message":"m2"},{"message":"m3"}]})");
    auto entries = store.latestLogs("probe", 7, 100);  // oldest first
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "m1");
    EXPECT_DOUBLE_EQ(entries[0].timestamp, 100.5);
    EXPECT_EQ(entries[0].level, "warn");
    EXPECT_EQ(entries[0].source, "s");
    EXPECT_EQ(entries[0].labels, R"({"a":1})");
    // Entries without a time get the time of storing, one for the whole result.
    EXPECT_DOUBLE_EQ(entries[1].timestamp, entries[2].timestamp);
    EXPECT_GT(entries[1].timestamp, 1.0e9);
    EXPECT_EQ(entries[1].labels, "");

    storeIn(*instance, R"({"_logs":[{"message":"m4"},{"message":"m5"}]})");
    entries = store.latestLogs("probe", 7, 100);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "m3");
    EXPECT_EQ(entries[2].message, "m5");

    CapturedLog log;
    storeIn(*instance, "{not json");
    EXPECT_EQ(snapshot(), "{not json");
    storeIn(*instance, R"({"_logs":[{"message":7}]})");
    EXPECT_EQ(log.count(spdlog::level::debug, "Plugin probe: log parse failed: "), 2) << log.text();
    EXPECT_EQ(store.countLogs("probe", 7), 3);
}

TEST_F(PluginInstanceTest, LogRetentionIsAWholePositiveNumberElse500) {
    const std::vector<std::pair<std::string, int32_t>> rows = {
        {"100", 100}, {" 100", 100}, {"+7", 7},    {"100 ", 500}, {"0", 500},  {"-5", 500},
        {"", 500},    {"24h", 500},  {"1.5", 500}, {"99999999999", 500}, {"abc", 500},
    };
    for (const auto& [retention, count] : rows) {
        PluginMetadata metadata;
        metadata.retention = retention;
        EXPECT_EQ(make("", metadata)->logRetentionCount(), count) << "'" << retention << "'";
    }
}

TEST_F(PluginInstanceTest, WithoutAStoreRunsStillSucceed) {
    PluginMetadata metadata;
    metadata.data_type = "timeseries";
    auto instance = make(hooks("'x'", "{_ts = {{series = 'cpu', value = 1}}}"), metadata, false);
    EXPECT_TRUE(instance->runCollection());
    EXPECT_EQ(instance->health(1).recordedRuns, 1);
    EXPECT_EQ(snapshot(), "");
    EXPECT_EQ(store.count("probe", 7, "cpu"), 0);
}

TEST_F(PluginInstanceTest, StreamingWithoutATransportFailsAndBacksOff) {
    PluginMetadata metadata;
    metadata.streaming = true;
    auto instance = make(hooks("'tail -F /var/log/syslog'", "{}"), metadata);
    instance->setConfig({{"mode", "stream"}});
    EXPECT_FALSE(instance->runCollection());
    const PluginHealth health = instance->health(1);
    EXPECT_EQ(health.lastError, "no transport for streaming plugin");
    EXPECT_EQ(health.consecutiveFailures, 1);
    EXPECT_GT(health.nextRetry, Clock::now());
}

// Two panes of quick connections (no saved profile) keep their rows apart, and a pane's rows go with it; a saved
// profile's rows are shared by its panes and stay.
TEST(PluginEngineConnectionKeys, QuickConnectPanesKeepTheirOwnRowsUntilTheyClose) {
    TempDir config;
    ScopedEnv env{"OVRIN_CONFIG_DIR", config.path().string()};
    writePlugin(config / "plugins", "probe", "id = 'probe', name = 'Probe', version = '1', default_interval = 3600",
                "function collect() return 'x' end\n"
                "function transform() n = (n or 0) + 1 return {run = n} end\n");
    EventBus bus;
    SettingsManager settings{"", &bus};
    settings.addSection(makePluginsSettings());
    NotificationCenter center;
    PluginEngine::Options options;
    options.pluginsDir = (config / "plugins").string();
    options.databasePath = (config / "plugins.db").string();
    PluginEngine engine(&bus, &settings, &center, options);
    ASSERT_TRUE(test::awaitRegistry(engine));
    engine.start();
    ASSERT_TRUE(engine.isRunning());
    PluginDataStore& store = *engine.store();
    // Rows a quick-connect pane 1 of an earlier run left behind.
    store.upsertSnapshot("probe", -1, R"({"stale":true})");

    ConnectionProfile quick;
    ConnectionProfile saved;
    saved.id = 5;
    PaneStatusBarData status[3];
    PanePluginViewData panel[3];
    engine.activateForPane(1, 0, nullptr, quick, &status[0], &panel[0]);
    engine.activateForPane(2, 0, nullptr, quick, &status[1], &panel[1]);
    engine.activateForPane(3, 5, nullptr, saved, &status[2], &panel[2]);
    ASSERT_TRUE(waitUntil([&] {
        return store.snapshot("probe", -1) == R"({"run":1})" && store.snapshot("probe", -2) == R"({"run":1})" &&
               store.snapshot("probe", 5) == R"({"run":1})";
    }, 10s)) << store.snapshot("probe", -1) << " " << store.snapshot("probe", -2);
    EXPECT_EQ(store.snapshot("probe", 0), "");

    engine.deactivateForPane(1);
    ASSERT_TRUE(waitUntil([&] { return store.snapshot("probe", -1).empty(); }, 10s));
    EXPECT_EQ(store.snapshot("probe", -2), R"({"run":1})");
    engine.deactivateForPane(3);
    engine.stop();
    EXPECT_TRUE(store.snapshot("probe", -2).empty());
    EXPECT_EQ(store.snapshot("probe", 5), R"({"run":1})");
}

// Hostile plug-ins beside a well-behaved one on one pane: each hostile run ends with a sentence in its status, and
// the well-behaved plug-in keeps collecting on the one scheduler thread.
TEST(PluginEngineHostilePlugins, EachFailsWithASentenceWhileItsNeighbourKeepsRunning) {
    TempDir config;
    ScopedEnv env{"OVRIN_CONFIG_DIR", config.path().string()};
    const auto plugins = config / "plugins";
    const std::string manifestTail = ", version = '1', default_interval = 1, min_interval = 1";
    writePlugin(plugins, "good", "id = 'good', name = 'Good'" + manifestTail,
                "function collect() return 'x' end\nfunction transform() n = (n or 0) + 1 return {n = n} end\n");
    struct Hostile {
        std::string id;
        std::string collect;    // bodies of the two hooks
        std::string transform;
        std::string error;
    };
    const std::vector<Hostile> hostile = {
        {"loop", "while true do end", "return {}", "CPU instruction limit exceeded"},
        {"pcallloop", "while true do pcall(function() while true do end end) end", "return {}",
         "CPU instruction limit exceeded"},
        {"gcloop", "setmetatable({}, {__gc = function() while true do end end}) return 'x'", "return {}",
         "__gc metamethods are not allowed"},
        {"pattern", "return string.rep('a', 30000):find(string.rep('a*', 30) .. 'b')", "return {}",
         "pattern too complex"},
        {"selfref", "return 'x'", "local t = {} t.t = t return t", "table contains itself"},
        {"deep", "return 'x'", "local t = {} local c = t for i = 1, 200 do c.n = {} c = c.n end return t",
         "nested too deeply"},
        {"utf8", "return 'x'", "return {'\\xff'}", "invalid UTF-8"},
        {"huge", "return string.rep('x', 20 * 1024 * 1024)", "return {}", "Memory limit exceeded"},
        {"texts", "return 'x'",
         "local s = string.rep('y', 1 << 20) local t = {} for i = 1, 10000 do t[i] = s end return t",
         "value too large"},
    };
    for (const Hostile& plugin : hostile) {
        writePlugin(plugins, plugin.id, "id = '" + plugin.id + "', name = 'H'" + manifestTail,
                    "function collect() " + plugin.collect + " end\nfunction transform() " + plugin.transform +
                        " end\n");
    }
    EventBus bus;
    SettingsManager settings{"", &bus};
    settings.addSection(makePluginsSettings());
    NotificationCenter center;
    PluginEngine::Options options;
    options.pluginsDir = plugins.string();
    options.databasePath = (config / "plugins.db").string();
    PluginEngine engine(&bus, &settings, &center, options);
    ASSERT_TRUE(test::awaitRegistry(engine));
    engine.start();
    PaneStatusBarData status;
    PanePluginViewData panel;
    ConnectionProfile profile;
    profile.id = 9;
    engine.activateForPane(1, 9, nullptr, profile, &status, &panel);

    for (const Hostile& plugin : hostile) {
        std::string lastError;
        EXPECT_TRUE(waitUntil([&] {
            const auto rows = engine.pluginStatus(plugin.id);
            if (rows.size() == 1) lastError = rows[0].lastError;
            return rows.size() == 1 && rows[0].consecutiveFailures >= 1;
        }, 30s)) << plugin.id;
        EXPECT_NE(lastError.find(plugin.error), std::string::npos) << plugin.id << ": " << lastError;
    }
    // The neighbour ran on meanwhile and still runs.
    auto runs = [&] {
        const std::string text = engine.store()->snapshot("good", 9);
        return text.empty() ? 0 : nlohmann::json::parse(text).value("n", 0);
    };
    const int before = runs();
    EXPECT_TRUE(waitUntil([&] { return runs() >= before + 2; }, 20s)) << runs();
    const auto start = Clock::now();
    engine.stop();
    EXPECT_LT(Clock::now() - start, 2s);
}

} // namespace
} // namespace ovrin::test
