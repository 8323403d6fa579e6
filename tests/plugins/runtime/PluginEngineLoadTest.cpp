// The engine's registry is read on its loader worker: construction and discovery return at once, the load lands in
// the UI thread's loop turn, a stop cuts a load short, and stored plug-in settings survive the wait.
#include "app/EventBus.h"
#include "app/PanePluginViewData.h"
#include "app/PaneStatusBarData.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/PluginEngine.h"
#include "ssh/SshTransport.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/plugins/runtime/RegistryWait.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each of these spends its whole script budget in its top level.
constexpr int kSpinningPlugins = 6;

class PluginEngineLoadTest : public ::testing::Test {
protected:
    void SetUp() override { settings.addSection(makePluginsSettings()); }
    void TearDown() override {
        if (engine) engine->stop();
    }

    void plugin(const std::string& id, const std::string& extra = "", const std::string& code = "") {
        writePlugin(pluginsDir, id, "id = '" + id + "', name = 'Name of " + id + "', version = '1'" + extra, code);
    }
    void spinningPlugins() {
        for (int i = 0; i < kSpinningPlugins; ++i) plugin("spin" + std::to_string(i), "", "while true do end\n");
    }
    void makeEngine() {
        PluginEngine::Options options;
        options.pluginsDir = pluginsDir.string();
        options.databasePath = (config / "plugins.db").string();
        options.factory = [this](const PluginMetadata& m, const ConnectionProfile&,
                                 const PluginEngine::InstanceContext&) {
            auto instance = std::make_shared<FakeInstance>(m);
            std::lock_guard lock(madeMutex);
            made.push_back(instance);
            return instance;
        };
        engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& p : engine->plugins()) out.push_back(p.id);
        std::sort(out.begin(), out.end());
        return out;
    }
    size_t instancesOf(const std::string& id) {
        std::lock_guard lock(madeMutex);
        return static_cast<size_t>(
            std::count_if(made.begin(), made.end(), [&](const auto& i) { return i->metadata().id == id; }));
    }

    TempDir config;
    ScopedEnv env{"OVRIN_CONFIG_DIR", config.path().string()};
    std::filesystem::path pluginsDir = config / "plugins";
    EventBus bus;
    SettingsManager settings{"", &bus};
    NotificationCenter center;
    SshTransport transport{nullptr, nullptr};
    PaneStatusBarData status;
    PanePluginViewData panel;
    std::mutex madeMutex;
    std::vector<std::shared_ptr<FakeInstance>> made;
    std::unique_ptr<PluginEngine> engine;
};

TEST_F(PluginEngineLoadTest, ConstructionAndDiscoveryReturnAtOnceAndTheirLoadsLandInALaterTurn) {
    plugin("fast");
    spinningPlugins();
    const auto start = Clock::now();
    makeEngine();
    const auto constructed = Clock::now();
    EXPECT_TRUE(engine->isLoadingRegistry());
    EXPECT_TRUE(engine->plugins().empty());
    EXPECT_EQ(engine->registryLoad(), 0u);
    // Nothing lands on its own: the registry is swapped in on the thread that publishes.
    ASSERT_TRUE(awaitRegistry(*engine));
    const auto landed = Clock::now();
    EXPECT_LT(constructed - start, (landed - start) / 2) << "the construction waited for the manifests' scripts";
    EXPECT_EQ(ids(), std::vector<std::string>{"fast"});
    EXPECT_EQ(engine->loadFailures().size(), static_cast<size_t>(kSpinningPlugins));
    EXPECT_EQ(engine->registryLoad(), 1u);

    plugin("later");
    const auto asked = Clock::now();
    const uint64_t load = engine->discoverNewPlugins();
    // A second request while the first runs is served by one more load after it, which sees both changes.
    plugin("latest");
    const uint64_t next = engine->discoverNewPlugins();
    const auto returned = Clock::now();
    EXPECT_GT(next, load);
    EXPECT_EQ(ids(), std::vector<std::string>{"fast"});
    ASSERT_TRUE(awaitRegistry(*engine));
    EXPECT_LT(returned - asked, (Clock::now() - asked) / 2) << "discovery waited for the manifests' scripts";
    EXPECT_EQ(engine->registryLoad(), next);
    EXPECT_EQ(ids(), (std::vector<std::string>{"fast", "later", "latest"}));
}

TEST_F(PluginEngineLoadTest, APaneConnectedBeforeTheFirstLoadGetsItsInstancesWhenItLands) {
    plugin("cpu", ", statusbar = true");
    plugin("quiet", ", default_disabled = true");
    makeEngine();
    engine->start();
    ConnectionProfile profile;
    profile.id = 3;
    profile.name = "early";
    engine->activateForPane(1, profile.id, &transport, profile, &status, &panel);
    EXPECT_FALSE(engine->hasPendingBuilds(1));
    ASSERT_TRUE(awaitRegistry(*engine));
    ASSERT_TRUE(waitUntil([&] { return !engine->hasPendingBuilds(1) && instancesOf("cpu") == 1; }, 30s));
    EXPECT_EQ(engine->pluginStatus("cpu").size(), 1u);
    EXPECT_EQ(status.copySegments().size(), 1u);
    // The first-install defaults ran with the landing: the plug-in that asks to start disabled never ran.
    EXPECT_TRUE(engine->isDisabled("quiet"));
    EXPECT_EQ(instancesOf("quiet"), 0u);
}

TEST_F(PluginEngineLoadTest, AStopDuringALoadReturnsWellWithinTheScriptBudget) {
    spinningPlugins();
    makeEngine();
    engine->start();
    ASSERT_TRUE(engine->isLoadingRegistry());
    const auto start = Clock::now();
    engine->stop();
    EXPECT_LT(Clock::now() - start, 1s);
    engine->publishCompletions();
    EXPECT_EQ(engine->registryLoad(), 0u) << "a load cut short is not swapped in";
    // The load is still owed: a start asks for it again, and it lands.
    plugin("fast");
    engine->start();
    ASSERT_TRUE(awaitRegistry(*engine));
    EXPECT_EQ(ids(), std::vector<std::string>{"fast"});
}

// settings.json holds values of plug-in settings the program cannot define before their plug-in is read: they are
// kept (and saved) meanwhile, and are the values in force once the load lands.
TEST_F(PluginEngineLoadTest, StoredPluginSettingsSurviveAStartAndASaveBeforeTheLoadLands) {
    const std::filesystem::path file = config / "settings.json";
    writeFile(file, R"({"plugin.cpu.threshold": 42.5, "plugin.cpu.unit": "MiB", "plugins.disabled": ""})");
    SettingsManager stored(file.string(), &bus);
    stored.addSection(makePluginsSettings());
    stored.load();
    plugin("cpu", ", settings = {{key = 'threshold', type = 'number', default = '5'},"
                  " {key = 'unit', type = 'string', default = 'KiB'}}");
    PluginEngine::Options options;
    options.pluginsDir = pluginsDir.string();
    options.databasePath = (config / "plugins.db").string();
    engine = std::make_unique<PluginEngine>(&bus, &stored, &center, options);
    ASSERT_TRUE(stored.save());
    const auto saved = nlohmann::json::parse(readFile(file));
    EXPECT_EQ(saved.value("plugin.cpu.threshold", 0.0), 42.5);
    EXPECT_EQ(saved.value("plugin.cpu.unit", std::string()), "MiB");

    ASSERT_TRUE(awaitRegistry(*engine));
    EXPECT_FLOAT_EQ(stored.getFloat("plugin.cpu.threshold"), 42.5f);
    EXPECT_EQ(stored.getString("plugin.cpu.unit"), "MiB");
}

} // namespace
} // namespace ovrin::test
