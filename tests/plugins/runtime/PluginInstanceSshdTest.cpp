#include "app/CancelToken.h"
#include "app/EventBus.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/PluginEngine.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "app/platform/NotificationCenter.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/PluginInstance.h"
#include "plugins/runtime/TransportLease.h"
#include "ssh/SshTransport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ShellSshdTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/plugins/runtime/RegistryWait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Streaming plug-ins over a real pane transport, driven as the engine's scheduler drives them: a pass every half
// second, skipped while a retry is pending.
class PluginStreamTest : public ShellSshdTest {
protected:
    void SetUp() override {
        ShellSshdTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        lease = std::make_shared<TransportLease>(transport.get());
    }
    void TearDown() override {
        instances.clear();
        if (lease) lease->revoke();
        if (transport) transport->stop(SshTransport::InFlight::Abandon);
        ShellSshdTest::TearDown();
    }
    PluginInstance& make(const std::string& command, int32_t idleSeconds = 30) {
        PluginMetadata metadata;
        metadata.id = "stream" + std::to_string(instances.size());
        metadata.streaming = true;
        metadata.streaming_idle_seconds = idleSeconds;
        const auto script = dir / (metadata.id + ".lua");
        writeFile(script, "function collect(ssh, cfg) return [==[" + command + "]==] .. '\\r\\n' end\n"
                          "function transform(lines, cfg) return {n = #lines, last = lines[#lines]} end\n");
        metadata.script_path = script.string();
        PluginEngine::InstanceContext context{lease, cancel, &store, &center, nullptr, 1, {}, {}};
        instances.push_back(std::make_unique<PluginInstance>(metadata, keyProfile(*server, "fixture"), context));
        instances.back()->setConfig({{"mode", "stream"}});
        return *instances.back();
    }
    // Passes for `duration`; `onPass` sees each pass's time since the start.
    void drive(PluginInstance& instance, std::chrono::milliseconds duration,
               const std::function<void(std::chrono::milliseconds)>& onPass = {}) {
        const auto start = Clock::now();
        while (Clock::now() - start < duration) {
            const auto pass = Clock::now();
            if (pass >= instance.nextRetryAt()) instance.runCollection();
            if (onPass) onPass(std::chrono::duration_cast<std::chrono::milliseconds>(pass - start));
            std::this_thread::sleep_until(pass + 500ms);
        }
    }
    std::string snapshot(const PluginInstance& instance) { return store.snapshot(instance.metadata().id, 1); }

    TempDir dir;
    PluginDataStore store{(dir / "plugins.db").string()};
    NotificationCenter center;
    std::shared_ptr<TransportLease> lease;
    std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
    std::vector<std::unique_ptr<PluginInstance>> instances;
};

TEST_F(PluginStreamTest, ATickingCommandUpdatesTheResultEverySecond) {
    CapturedLog log;
    PluginInstance& instance =
        make("i=0; while true; do i=$((i+1)); echo tick $i; sleep 1; done # https://user:t0ken@example.org/feed");
    std::map<std::string, std::chrono::milliseconds> firstSeen;
    drive(instance, 6s, [&](std::chrono::milliseconds at) {
        const nlohmann::json value = nlohmann::json::parse(snapshot(instance).empty() ? "{}" : snapshot(instance));
        if (value.contains("last")) firstSeen.emplace(value["last"].get<std::string>(), at);
    });
    ASSERT_GE(firstSeen.size(), 4u) << log.text();
    for (int tick = 2; tick <= 4; ++tick) {
        const auto previous = firstSeen.find("tick " + std::to_string(tick - 1));
        const auto current = firstSeen.find("tick " + std::to_string(tick));
        ASSERT_NE(previous, firstSeen.end());
        ASSERT_NE(current, firstSeen.end());
        EXPECT_GE((current->second - previous->second).count(), 400) << tick;
        EXPECT_LE((current->second - previous->second).count(), 1600) << tick;
    }
    const PluginHealth health = instance.health(8);
    EXPECT_EQ(health.consecutiveFailures, 0);
    EXPECT_TRUE(health.recentFailures.empty());
    EXPECT_EQ(log.count(spdlog::level::debug, "Plugin stream0: stream open requested"), 1) << log.text();
    EXPECT_EQ(log.text().find("t0ken"), std::string::npos) << log.text();
}

TEST_F(PluginStreamTest, ASilentStreamIsClosedAtTheIdleLimitAndOpenedAgain) {
    CapturedLog log;
    PluginInstance& instance = make("sleep 60", 2);
    drive(instance, 5500ms);
    EXPECT_GE(log.count(spdlog::level::debug, "Plugin stream0: stream open requested ('sleep 60')"), 2) << log.text();
    std::vector<int64_t> idle;
    for (const auto& message : log.messages()) {
        const auto at = message.find("stream idle for ");
        if (at != std::string::npos) idle.push_back(std::stoll(message.substr(at + 16)));
    }
    ASSERT_GE(idle.size(), 1u) << log.text();
    for (const int64_t ms : idle) {
        EXPECT_GE(ms, 2000);
        EXPECT_LT(ms, 3200);
    }
    // Silence is not a failure.
    EXPECT_EQ(instance.health(8).recordedRuns, 0);
    EXPECT_EQ(instance.health(8).consecutiveFailures, 0);
}

TEST_F(PluginStreamTest, ACommandThatFailsAtOnceOpensAtMostFourTimesInTwentySeconds) {
    CapturedLog log;
    PluginInstance& failing = make("echo 'cannot read https://u:s3cret@example.org/log' >&2; exit 1");
    PluginInstance& erroring = make("exit 3");
    std::thread other([&] { drive(erroring, 20s); });
    drive(failing, 20s);
    other.join();
    for (const PluginInstance* instance : {&failing, &erroring}) {
        const std::string& id = instance->metadata().id;
        const int opens = log.count(spdlog::level::debug, "Plugin " + id + ": stream open requested");
        EXPECT_GE(opens, 3) << id;
        EXPECT_LE(opens, 4) << id << "\n" << log.text();
        const PluginHealth health = instance->health(8);
        EXPECT_GE(health.consecutiveFailures, opens - 1) << id;
        EXPECT_DOUBLE_EQ(health.successRatio, 0.0) << id;
        EXPECT_NE(health.lastError.find("stream command ended within 5 s"), std::string::npos) << health.lastError;
    }
    EXPECT_NE(failing.health(1).lastError.find("cannot read"), std::string::npos) << failing.health(1).lastError;
    EXPECT_NE(erroring.health(1).lastError.find("without output"), std::string::npos);
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
}

TEST_F(PluginStreamTest, AFullStreamPoolWaitsWithoutCountingAFailure) {
    for (int i = 0; i < 3; ++i) {
        PluginInstance& holder = make("sleep 60");
        EXPECT_TRUE(holder.runCollection());
    }
    PluginInstance& late = make("sleep 60");
    const auto before = Clock::now();
    EXPECT_FALSE(late.runCollection());
    const PluginHealth health = late.health(8);
    EXPECT_EQ(health.lastError, "waiting for SSH stream channel (pool full)");
    EXPECT_EQ(health.consecutiveFailures, 0);
    EXPECT_EQ(health.recordedRuns, 0);
    EXPECT_GE(health.nextRetry - before, 10s - 50ms);
    EXPECT_LE(health.nextRetry - before, 20s + 50ms);
}

// The engine's own instances over a pane's transport: a plug-in collects over the pane, and a connection dropped in
// the middle of another's collection fails that run with a reason while the engine goes on and stops at once.
class PluginEngineSshdTest : public ShellSshdTest {
protected:
    void TearDown() override {
        if (engine) engine->stop();
        if (transport) transport->stop(SshTransport::InFlight::Abandon);
        ShellSshdTest::TearDown();
    }

    TempDir config;
    ScopedEnv env{"OVRIN_CONFIG_DIR", config.path().string()};
    EventBus bus;
    SettingsManager settings{"", &bus};
    NotificationCenter center;
    PaneStatusBarData status;
    PanePluginViewData panel;
    std::unique_ptr<PluginEngine> engine;
};

TEST_F(PluginEngineSshdTest, InstancesCollectOverThePaneAndADroppedConnectionFailsOnlyThatRun) {
    CapturedLog log;
    settings.addSection(makePluginsSettings());
    const auto plugins = config / "plugins";
    writePlugin(plugins, "uname", "id = 'uname', name = 'Uname', version = '1', default_interval = 3600",
                "function collect(ssh) return ssh:exec('uname -s') end\n"
                "function transform(text) return {os = (text:gsub('%s+$', ''))} end\n");
    writePlugin(plugins, "slow", "id = 'slow', name = 'Slow', version = '1', default_interval = 3600",
                "function collect(ssh) local out, err = ssh:exec('sleep 20; echo late') "
                "if not out then error('exec failed: ' .. tostring(err)) end return out end\n"
                "function transform(text) return {text = text} end\n");
    PluginEngine::Options options;
    options.pluginsDir = plugins.string();
    options.databasePath = (config / "plugins.db").string();
    engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
    ASSERT_TRUE(test::awaitRegistry(*engine));
    engine->start();
    const ConnectionProfile profile = keyProfile(*server, "fixture");
    const int32_t key = profile.id != 0 ? profile.id : -1;
    engine->activateForPane(1, profile.id, transport.get(), profile, &status, &panel);
    PluginDataStore& store = *engine->store();
    ASSERT_TRUE(waitUntil([&] { return store.snapshot("uname", key) == R"({"os":"Linux"})"; }, 15s))
        << store.snapshot("uname", key) << "\n" << log.text();
    ASSERT_TRUE(
        waitUntil([&] { return log.count(spdlog::level::debug, "Plugin slow: collection started") == 1; }, 15s));

    server->dropConnections();
    ASSERT_TRUE(waitUntil([&] {
        const auto rows = engine->pluginStatus("slow");
        return rows.size() == 1 && rows[0].consecutiveFailures == 1;
    }, 15s)) << log.text();
    const PluginPaneStatus row = engine->pluginStatus("slow")[0];
    EXPECT_NE(row.lastError.find("exec failed: "), std::string::npos) << row.lastError;
    EXPECT_EQ(row.recentFailures.size(), 1u);
    EXPECT_GT(row.retryInSeconds, 0);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(store.snapshot("slow", key), "");

    const auto start = Clock::now();
    engine->stop();
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(PluginEngineSshdTest, TheShippedPluginsCollectOverThePane) {
    CapturedLog log;
    settings.addSection(makePluginsSettings());
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    PluginEngine::Options options;
    options.pluginsDir = (std::filesystem::path(source) / "assets" / "plugins").string();
    options.databasePath = (config / "plugins.db").string();
    engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
    ASSERT_TRUE(test::awaitRegistry(*engine));
    engine->start();
    const ConnectionProfile profile = keyProfile(*server, "fixture");
    const int32_t key = profile.id != 0 ? profile.id : -1;
    engine->activateForPane(1, profile.id, transport.get(), profile, &status, &panel);
    PluginDataStore& store = *engine->store();
    for (const std::string id : {"sysinfo", "cpu", "memory", "disk"}) {
        ASSERT_TRUE(waitUntil([&] { return !store.snapshot(id, key).empty(); }, 20s)) << id << "\n" << log.text();
        const auto value = nlohmann::json::parse(store.snapshot(id, key), nullptr, false);
        EXPECT_TRUE(value.is_object()) << id << ": " << store.snapshot(id, key);
        const auto rows = engine->pluginStatus(id);
        ASSERT_EQ(rows.size(), 1u) << id;
        EXPECT_EQ(rows[0].consecutiveFailures, 0) << id << ": " << rows[0].lastError;
    }
    // A log plug-in the user has not turned on does not run.
    EXPECT_TRUE(engine->pluginStatus("logtail").empty());
}

TEST_F(PluginEngineSshdTest, TheShippedLogTailFollowsAFileThroughOneStream) {
    CapturedLog log;
    settings.addSection(makePluginsSettings());
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const auto followed = config / "app.log";
    writeFile(followed, "old line\n");
    PluginEngine::Options options;
    options.pluginsDir = (std::filesystem::path(source) / "assets" / "plugins").string();
    options.databasePath = (config / "plugins.db").string();
    engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
    ASSERT_TRUE(test::awaitRegistry(*engine));
    settings.set("plugin.logtail.path", std::string(followed.string()));
    engine->setDisabled("logtail", false);
    engine->start();
    const ConnectionProfile profile = keyProfile(*server, "fixture");
    const int32_t key = profile.id != 0 ? profile.id : -1;
    engine->activateForPane(1, profile.id, transport.get(), profile, &status, &panel);
    PluginDataStore& store = *engine->store();
    ASSERT_TRUE(waitUntil([&] { return log.count(spdlog::level::debug, "Plugin logtail: stream open requested") == 1; },
                          15s)) << log.text();
    // tail starts at the end of the file once the remote command runs: lines go in until one comes back.
    ASSERT_TRUE(waitUntil([&] {
        std::ofstream(followed, std::ios::app) << "warm up\n";
        std::this_thread::sleep_for(200ms);
        return store.countLogs("logtail", key) > 0;
    }, 15s)) << log.text();
    const int32_t before = store.countLogs("logtail", key);
    std::ofstream(followed, std::ios::app) << "disk error on sda\nall good\n";
    ASSERT_TRUE(waitUntil([&] { return store.countLogs("logtail", key) >= before + 2; }, 10s)) << log.text();
    const auto entries = store.latestLogs("logtail", key, 2);  // oldest first
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "disk error on sda");
    EXPECT_EQ(entries[0].level, "error");
    EXPECT_EQ(entries[1].message, "all good");
    EXPECT_EQ(log.count(spdlog::level::debug, "Plugin logtail: stream open requested"), 1);
    EXPECT_EQ(engine->pluginStatus("logtail").at(0).consecutiveFailures, 0);
}

} // namespace
} // namespace ovrin::test
