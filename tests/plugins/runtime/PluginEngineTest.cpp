/*
 * Runs a plugin engine against manifests written to a temporary folder and against fake instances,
 * then checks what reaches the settings, the panes and the event bus. The fixture owns the
 * collaborators the engine points to, and its factory records each fake it builds so that a test
 * can inspect it later. Building and collecting happen on other threads, so tests poll with
 * bounded waits, or use a gate to freeze a build or a run at a known point. The usual order is to
 * write plugins, set `configure`, make the engine, then activate panes. State captured by a hook
 * has to outlive the engine's workers.
 */
#include "app/EventBus.h"
#include "app/platform/Metrics.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/RenderHooks.h"
#include "ssh/SshTransport.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/plugins/runtime/RegistryWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <thread>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lets a collection hold the scheduler until the test opens the gate.
class Gate {
public:
    // Reports arrival before blocking, so the test can tell that a worker really is inside. The
    // gate never closes again: once it is open, later callers pass straight through.
    void wait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Bounded, so a hook that is never reached gives a failed assertion after a minute instead of
    // a test that hangs.
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        // Arrival and opening share one condition variable, so everybody is woken and each waiter
        // checks its own flag.
        changed_.notify_all();
    }

private:
    // Guards both flags below, which are written and read on different threads.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// Shared fixture. It keeps the engine's collaborators, the panes and the record of built instances
// in an order that lets the engine be destroyed first.
class PluginEngineTest : public ::testing::Test {
protected:
    // The section has to exist before a test body runs, because some tests set "plugins.disabled"
    // or "plugins.enabled" before they make the engine.
    void SetUp() override { settings.addSection(makePluginsSettings()); }
    // Runs after the locals of the test body are gone, so a test whose workers may still be using
    // a local gate stops the engine itself. The pointer is null in a test that builds its own
    // engine.
    void TearDown() override {
        if (engine) engine->stop();
    }

    // `extra` is pasted after the last manifest field, so it must begin with a comma, as in ",
    // statusbar = true".
    void plugin(const std::string& id, const std::string& extra = "") {
        writePlugin(pluginsDir, id, "id = '" + id + "', name = 'Name of " + id + "', version = '1'" + extra);
    }
    // With `start` false the plugins are registered but no scheduler runs, which suits tests of
    // settings and configuration. A failed assertion in here leaves this helper only, not the test
    // that called it.
    void makeEngine(bool start = true) {
        PluginEngine::Options options;
        options.pluginsDir = pluginsDir.string();
        options.databasePath = (config / "plugins.db").string();
        options.factory = [this](const PluginMetadata& m, const ConnectionProfile&, const PluginEngine::InstanceContext&) {
            auto instance = std::make_shared<FakeInstance>(m);
            // The hook runs before the instance is recorded and without `madeMutex`. A gate inside
            // it therefore blocks one build while `instancesOf` can still be called.
            if (configure) configure(*instance);
            std::lock_guard lock(madeMutex);
            // This copy keeps the instance alive after the engine drops it, and counts as one of
            // the references in the `use_count` checks.
            made.push_back(instance);
            return instance;
        };
        engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
        // Waits for the registry before anything reads it or starts the scheduler, so `plugins()`
        // and the manifest settings are ready when a test goes on.
        ASSERT_TRUE(test::awaitRegistry(*engine));
        if (start) engine->start();
    }
    ConnectionProfile profile(int id, const std::string& pluginConfig = "") {
        ConnectionProfile p;
        p.id = id;
        p.name = "profile " + std::to_string(id);
        p.hostname = "host" + std::to_string(id) + ".example";
        p.pluginConfig = pluginConfig;
        return p;
    }
    struct Pane {
        PaneStatusBarData status;
        PanePluginViewData panel;
    };
    // The engine gets the addresses of the pane's two parts, so the pane has to stay in place
    // while the engine may write to it.
    void activate(uint32_t paneId, const ConnectionProfile& p, Pane& pane) {
        engine->activateForPane(paneId, p.id, &transport, p, &pane.status, &pane.panel);
    }
    // Returns copies of the pointers taken under the lock, so a caller can read them without it.
    // Each copy adds a reference while the returned vector lives. Instances stay listed after
    // their pane is closed.
    std::vector<std::shared_ptr<FakeInstance>> instancesOf(const std::string& id) {
        std::lock_guard lock(madeMutex);
        std::vector<std::shared_ptr<FakeInstance>> found;
        for (const auto& i : made)
            if (i->metadata().id == id) found.push_back(i);
        return found;
    }
    // Instances are built on the engine's workers after activation returns: waits until every pane's are.
    bool settled() {
        return waitUntil([&] {
            // Pane ids start at 1 while `panes` is indexed from 0, so `panes[0]` goes with pane 1.
            // A pane activated under an id above 4 is not covered by this wait.
            for (uint32_t id = 1; id <= panes.size(); ++id)
                if (engine->hasPendingBuilds(id)) return false;
            return true;
        }, 30s);
    }
    std::vector<std::string> segmentIds(const Pane& pane) {
        std::vector<std::string> ids;
        for (const auto& s : pane.status.copySegments()) ids.push_back(s.id);
        return ids;
    }

    // Declaration order matters here: the next two members are initialised from this one, and
    // `settings` takes the address of `bus`.
    TempDir config;
    ScopedEnv env{"OVRIN_CONFIG_DIR", config.path().string()};
    std::filesystem::path pluginsDir = config / "plugins";
    EventBus bus;
    SettingsManager settings{"", &bus};
    NotificationCenter center;
    SshTransport transport{nullptr, nullptr};  // never started: a pane's transport as activation sees it
    // Called on the engine's workers, so whatever it captures has to be usable from there. When it
    // is empty the fake keeps its defaults.
    std::function<void(FakeInstance&)> configure;
    // The panes' data outlives the engine's use of it, as the program's panes do: the engine stops first.
    std::array<Pane, 4> panes;
    // Guards `made`, which the workers append to while the test reads it.
    std::mutex madeMutex;
    std::vector<std::shared_ptr<FakeInstance>> made;
    // Declared last and so destroyed first, while the bus, the settings, the center and the list
    // its factory writes to still exist.
    std::unique_ptr<PluginEngine> engine;
};

TEST_F(PluginEngineTest, TheDisabledListIsReadTrimmedAndWrittenPlain) {
    makeEngine(false);
    // Splitting at the commas and trimming gives "a", an empty entry that is dropped, "b c" and
    // "d". Spaces inside an id stay, so "b" alone does not match.
    settings.set("plugins.disabled", std::string(" a , ,b c,d"));
    EXPECT_TRUE(engine->isDisabled("a"));
    EXPECT_TRUE(engine->isDisabled("b c"));
    EXPECT_TRUE(engine->isDisabled("d"));
    EXPECT_FALSE(engine->isDisabled("b"));
    engine->setDisabled("a", true);
    // Disabling an id that is already listed still rewrites the text: blanks and the empty entry
    // go, and "a" moves from the front to the end.
    EXPECT_EQ(settings.getString("plugins.disabled"), "b c,d,a");
    // Enabling an id that is not in the list leaves the text as it was.
    engine->setDisabled("zzz", false);
    EXPECT_EQ(settings.getString("plugins.disabled"), "b c,d,a");
}

TEST_F(PluginEngineTest, DefaultDisabledIsHonouredOnceAndDuplicatesAreFolded) {
    plugin("quiet", ", default_disabled = true");
    plugin("loud");
    // The setting records the plugins whose manifest default was already taken into account. The
    // repeated id has to come out once, while "quiet" is new and gets its default applied.
    settings.set("plugins.defaults_applied", std::string("loud,loud"));
    makeEngine(false);
    EXPECT_TRUE(engine->isDisabled("quiet"));
    std::vector<std::string> applied;
    for (const auto& part : {"loud", "quiet"}) applied.push_back(part);
    const std::string text = settings.getString("plugins.defaults_applied");
    // Either order is accepted, since the test does not rely on the order in which the folders are
    // read.
    EXPECT_TRUE(text == "loud,quiet" || text == "quiet,loud") << text;
    engine->setDisabled("quiet", false);
    // The first engine goes before the second is made on the same settings. "quiet" is now
    // recorded as applied, so its manifest default must not override the user's choice.
    engine.reset();
    makeEngine(false);
    EXPECT_FALSE(engine->isDisabled("quiet"));
}

TEST_F(PluginEngineTest, ASecondFolderWithAnIdInUseIsAFailureAndOneInstanceRunsPerPane) {
    plugin("first");
    // The folder is named differently but its manifest claims the same id, so the clash is between
    // ids and not between folder names.
    writePlugin(pluginsDir, "copy", "id = 'first', name = 'Copy', version = '1'");
    makeEngine();
    ASSERT_EQ(engine->plugins().size(), 1u);
    const auto failures = engine->loadFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].error, "Duplicate plugin id 'first'");
    activate(1, profile(1), panes[0]);
    ASSERT_TRUE(waitUntil([&] { return !instancesOf("first").empty(); }, 10s));
    EXPECT_EQ(instancesOf("first").size(), 1u);
}

TEST_F(PluginEngineTest, ManifestSettingsBecomeSettingsOfTheirSection) {
    plugin("cpu", ", permissions = {'notifications'}, settings = {"
                  "{key = 'limit', type = 'number', default = ''},"
                  "{key = 'on', type = 'boolean', default = 'True'},"
                  "{key = 'mode', type = 'choice', default = 'fast', values = {'fast', 'slow'}}}");
    plugin("mem", ", permissions = {'Notifications'}");
    makeEngine(false);
    // An empty default for a number becomes zero and raises no error.
    EXPECT_FLOAT_EQ(settings.getFloat("plugin.cpu.limit"), 0.0f);
    // The text of a boolean default is matched by case: 'True' does not count as true.
    EXPECT_FALSE(settings.getBool("plugin.cpu.on"));
    EXPECT_EQ(settings.getString("plugin.cpu.mode"), "fast");
    EXPECT_TRUE(settings.getBool("plugin.cpu.permission.notifications"));
    // Permission names are matched by case too, so 'Notifications' creates no setting, and reading
    // a setting that was never defined throws.
    EXPECT_THROW(settings.getBool("plugin.mem.permission.notifications"), std::invalid_argument);
    const auto defs = settings.definitionsInSection("Plugin: Name of cpu");
    // Four definitions: the permission switch comes first, then the three manifest settings in
    // their written order. Index 1 is therefore `limit` and index 3 is `mode`.
    ASSERT_EQ(defs.size(), 4u);
    EXPECT_EQ(defs[0].label, "Allow notifications");
    EXPECT_EQ(defs[3].choices, (std::vector<std::string>{"fast", "slow"}));
    // A number for which the manifest gives no minimum still gets a finite one.
    EXPECT_EQ(defs[1].floatMin, -1'000'000.0f);
}

TEST_F(PluginEngineTest, ABadDefaultAndASymlinkLoopLeaveTheRestRunning) {
    plugin("bad", ", api_version = '2', settings = {{key = 'n', type = 'number', default = 'lots'}}");
    plugin("good", ", statusbar = true");
    // Each link points to the other, so neither resolves to a folder. The scan has to report them
    // and carry on with the remaining entries.
    std::filesystem::create_directory_symlink(pluginsDir / "loop2", pluginsDir / "loop1");
    std::filesystem::create_directory_symlink(pluginsDir / "loop1", pluginsDir / "loop2");
    makeEngine();
    const auto plugins = engine->plugins();
    ASSERT_EQ(plugins.size(), 2u);
    // Looks the plugin up by id, as the order of the list is not assumed.
    EXPECT_FALSE((plugins[0].id == "bad" ? plugins[0] : plugins[1]).compatible);
    EXPECT_EQ(engine->loadFailures().size(), 3u);  // the incompatible one and both links
    // The settings of an incompatible plugin are still registered, and a default that is not a
    // number falls back to zero.
    EXPECT_FLOAT_EQ(settings.getFloat("plugin.bad.n"), 0.0f);
    Pane& pane = panes[0];
    // The profile asks for the incompatible plugin explicitly. That can override the disabled list
    // but not the compatibility check, so no instance of it may appear.
    activate(1, profile(1, R"({"bad": {"enabled": true}})"), pane);
    ASSERT_TRUE(waitUntil([&] { return !instancesOf("good").empty() && instancesOf("good")[0]->runs > 0; }));
    EXPECT_TRUE(instancesOf("bad").empty());
    EXPECT_EQ(segmentIds(pane), std::vector<std::string>{"good"});
}

TEST_F(PluginEngineTest, ConfigurationsComeFromTheProfileThenTheSettings) {
    plugin("cpu", ", settings = {{key = 'limit', type = 'number', default = '80'},"
                  "{key = 'label', type = 'text', default = 'CPU'}, {key = 'on', type = 'boolean', default = 'true'}}");
    plugin("bare");
    makeEngine(false);
    const auto parsed = nlohmann::json::parse(R"({"cpu": {"settings": {"limit": 95}}, "_vars": {"env": "prod"}})");
    const auto plugins = engine->plugins();
    const auto& cpu = plugins[1].id == "cpu" ? plugins[1] : plugins[0];
    const auto& bare = plugins[1].id == "cpu" ? plugins[0] : plugins[1];
    // The profile's 95 wins over the default of 80. The two keys the profile leaves out come from
    // the settings with their own types, and `_vars` is passed along whole.
    EXPECT_EQ(engine->buildPluginConfig(cpu, parsed),
              nlohmann::json::parse(R"({"limit": 95, "label": "CPU", "on": true, "_vars": {"env": "prod"}})"));
    // A plugin without settings still receives the profile's variables.
    EXPECT_EQ(engine->buildPluginConfig(bare, parsed), nlohmann::json::parse(R"({"_vars": {"env": "prod"}})"));
    PluginMetadata unknown;
    unknown.id = "gone";
    // An id that is not in the registry gets an empty object, without even the variables.
    EXPECT_EQ(engine->buildPluginConfig(unknown, parsed), nlohmann::json::object());
}

TEST_F(PluginEngineTest, IntervalsFollowTheSettingWithinTheManifestsFloor) {
    plugin("cpu", ", default_interval = 30, min_interval = 5");
    makeEngine(false);
    PluginMetadata cpu = engine->plugins()[0];
    EXPECT_EQ(engine->collectionInterval(cpu), 30s);  // no setting
    // Adds by hand a setting the manifest did not declare. Its range reaches below zero so that
    // the negative case can be stored at all.
    settings.addSection({settingDef("plugin.cpu.interval", SettingType::Float, 2.0f, -100, 100)});
    // With a default of 30 and a floor of 5, 2.0 is raised to 5 and 12.9 loses its fraction to
    // give 12. Zero and negative values count as unset and give the default of 30.
    const std::pair<float, std::chrono::seconds> cases[] = {{2.0f, 5s}, {12.9f, 12s}, {0.0f, 30s}, {-3.0f, 30s}};
    for (const auto& [value, expected] : cases) {
        settings.set("plugin.cpu.interval", value);
        EXPECT_EQ(engine->collectionInterval(cpu), expected) << value;
    }
}

// A manifest asking for no interval at all runs once a second, not back to back.
TEST_F(PluginEngineTest, AnIntervalOfZeroIsRaisedToOneSecond) {
    plugin("eager", ", default_interval = 0, min_interval = 0");
    makeEngine();
    EXPECT_EQ(engine->collectionInterval(engine->plugins()[0]), 1s);
    activate(1, profile(1), panes[0]);
    ASSERT_TRUE(settled());
    const auto instance = instancesOf("eager").at(0);
    ASSERT_TRUE(waitUntil([&] { return instance->runs >= 3; }, 30s));
    const auto times = instance->runTimes();
    // The bound is 900 ms instead of a full second to leave room for jitter in when a run is
    // recorded. Back-to-back runs would still fail it.
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 900ms) << i;
}

// Building an instance runs the plug-in's top level, which may take its whole budget or wait on the server:
// activation only queues it, and a plug-in that is slow to build or to run holds up no other plug-in.
TEST_F(PluginEngineTest, ASlowTopLevelOrCollectionHoldsUpNeitherActivationNorTheOtherPlugins) {
    plugin("slow", ", default_interval = 1");
    plugin("quick", ", default_interval = 1");
    Gate building;
    Gate collecting;
    // The first gate holds the build itself. The collect hook is installed only once that gate
    // opens, so the two stalls are tested one after the other.
    configure = [&](FakeInstance& instance) {
        if (instance.metadata().id != "slow") return;
        building.wait();
        instance.onCollect = [&] { collecting.wait(); };
    };
    makeEngine();
    const auto before = Clock::now();
    activate(1, profile(1), panes[0]);
    // The slow build cannot finish until the gate opens further down, so an activation that built
    // its instances inline would never get back here.
    EXPECT_LT(Clock::now() - before, 500ms);
    ASSERT_TRUE(building.waitEntered());
    EXPECT_TRUE(engine->hasPendingBuilds(1));
    // The quick one is built and runs while the slow one's top level still runs.
    ASSERT_TRUE(waitUntil([&] { return !instancesOf("quick").empty() && instancesOf("quick")[0]->runs >= 1; }, 30s));
    building.open();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(collecting.waitEntered());
    const auto quick = instancesOf("quick")[0];
    // Takes the count while the slow run is known to be held. Two more runs then show that the
    // quick plugin keeps being scheduled, not just that one run was already under way.
    const int runs = quick->runs;
    EXPECT_TRUE(waitUntil([&] { return quick->runs >= runs + 2; }, 30s)) << "the slow collection held the quick one";
    // Activating another pane is not held up either.
    const auto second = Clock::now();
    activate(2, profile(2), panes[1]);
    EXPECT_LT(Clock::now() - second, 500ms);
    collecting.open();
    // The workers stop before the gates go: one may still be on its way out of a gate.
    engine->stop();
}

// A pane closed while its instances are still being built keeps none of them.
TEST_F(PluginEngineTest, APaneClosedDuringItsBuildsKeepsNoneOfThem) {
    plugin("slow", ", statusbar = true");
    Gate building;
    configure = [&](FakeInstance& instance) { building.wait(); (void)instance; };
    makeEngine();
    activate(1, profile(1), panes[0]);
    ASSERT_TRUE(building.waitEntered());
    // The pane is closed while the factory is still inside `configure`, so the engine is handed
    // the finished instance when nobody wants it any more.
    engine->deactivateForPane(1);
    building.open();
    // An instance is recorded only after its hook returns, so a size of one shows that the build
    // got past the gate.
    ASSERT_TRUE(waitUntil([&] { return instancesOf("slow").size() == 1; }, 30s));
    // The two references are the one in `made` and the one in the temporary vector that
    // `instancesOf` returns. A third would be the engine's.
    EXPECT_TRUE(waitUntil([&] { return instancesOf("slow")[0].use_count() == 2; }, 30s))
        << "the engine still holds the instance of a closed pane";  // the test's two references only
    EXPECT_TRUE(engine->pluginStatus("slow").empty());
    engine->stop();  // before the gate goes
}

TEST_F(PluginEngineTest, WithoutPanesTheSchedulerSleeps) {
    auto* wakeups = Metrics::instance().counter("plugins.sched.wakeups");
    makeEngine(false);
    // The counter belongs to the shared metrics instance and may already have been counting, so
    // only its growth is judged. It is read before the start to include the first wakeups.
    const uint64_t before = wakeups->load();
    engine->start();
    std::this_thread::sleep_for(10s);  // the property measured is how little happens in this time
    EXPECT_LE(wakeups->load() - before, 2u);
}

TEST_F(PluginEngineTest, FivePluginsRunWithinTwoSecondsInVaryingOrder) {
    for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) plugin(id);
    makeEngine();
    std::set<std::vector<std::string>> orders;
    for (uint32_t round = 1; round <= 4; ++round) {
        {
            std::lock_guard lock(madeMutex);
            // Forgets the earlier rounds, so that a size of five means this round's instances are
            // all built.
            made.clear();
        }
        Pane& pane = panes[round - 1];
        const auto start = Clock::now();
        activate(round, profile(1), pane);
        // The lock is taken anew on each poll and released in between, because the factory needs
        // it to record the next instance.
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(madeMutex);
            return made.size() == 5 && std::all_of(made.begin(), made.end(), [](auto& i) { return i->runs > 0; });
        }));
        std::vector<std::pair<Clock::time_point, std::string>> firsts;
        {
            std::lock_guard lock(madeMutex);
            for (const auto& i : made) firsts.emplace_back(i->runTimes().front(), i->metadata().id);
        }
        // Pairs sort by time first, which puts the ids in the order of their first runs.
        std::sort(firsts.begin(), firsts.end());
        EXPECT_LT(firsts.back().first - start, 3s);  // spread over two seconds, a second for a loaded machine
        std::vector<std::string> order;
        for (const auto& [t, id] : firsts) order.push_back(id);
        orders.insert(order);
        engine->deactivateForPane(round);
    }
    // Five plugins can run in 120 orders. If each were equally likely, four rounds would all agree
    // about once in 1.7 million tries, so a single order means that the starts are not varied.
    EXPECT_GT(orders.size(), 1u);
}

TEST_F(PluginEngineTest, ProfilesTurnPluginsOnAndOffForTheirPanesOnly) {
    plugin("cpu", ", statusbar = true, statusbar_order = 2");
    plugin("mem", ", statusbar = true, statusbar_order = 1");
    settings.set("plugins.disabled", std::string("mem"));
    makeEngine();
    Pane& off = panes[0];
    Pane& on = panes[1];
    Pane& plain = panes[2];
    // "mem" is off globally and this profile turns "cpu" off as well, so the pane is left with
    // nothing.
    activate(1, profile(1, R"({"cpu": {"enabled": false}})"), off);
    // The profile brings back "mem" in spite of the global list. Its order of 1 puts it before
    // "cpu", which has 2.
    activate(2, profile(2, R"({"mem": {"enabled": true}})"), on);
    activate(3, profile(3), plain);
    ASSERT_TRUE(settled());
    EXPECT_EQ(segmentIds(off), std::vector<std::string>{});
    EXPECT_EQ(segmentIds(on), (std::vector<std::string>{"mem", "cpu"}));
    EXPECT_EQ(segmentIds(plain), std::vector<std::string>{"cpu"});
    // "cpu" runs in the second and third pane and "mem" in the second only. Plugins that are off
    // for a pane are not built for it.
    EXPECT_EQ(instancesOf("cpu").size(), 2u);
    EXPECT_EQ(instancesOf("mem").size(), 1u);
    const auto placeholder = on.status.copySegments()[0];
    EXPECT_EQ(placeholder.value, "\u2014");
    EXPECT_EQ(placeholder.label, "Name of mem");
    EXPECT_TRUE(placeholder.pending);
    EXPECT_EQ(on.status.host, "host2.example");
}

TEST_F(PluginEngineTest, AProfileChangeReachesEveryPaneOfThatProfileThroughTheScheduler) {
    plugin("cpu", ", settings = {{key = 'limit', type = 'number', default = '1'}}");
    plugin("mem");
    makeEngine();
    Pane& a = panes[0];
    Pane& b = panes[1];
    Pane& other = panes[2];
    activate(1, profile(5), a);
    activate(2, profile(5), b);
    activate(3, profile(6), other);
    ASSERT_TRUE(settled());
    ASSERT_EQ(instancesOf("cpu").size(), 3u);
    // Names profile 5 and carries its new plugin configuration, so panes 1 and 2 are affected and
    // pane 3, on profile 6, is not.
    bus.publish(Events::ConnectionProfileChanged{5, R"({"mem": {"enabled": false}, "cpu": {"settings": {"limit": 7}}})"});
    // The instances are fetched once and then watched, which shows that running instances take the
    // new configuration and are not replaced by new ones.
    const auto cpu = instancesOf("cpu");
    ASSERT_TRUE(waitUntil([&] {
        int updated = 0;
        // Adds one for each instance whose limit is now 7. The pane on the other profile keeps the
        // default of 1, so the count has to stop at two.
        for (const auto& i : cpu) updated += i->config().value("limit", 0.0) == 7.0;
        return updated == 2;
    }));
    EXPECT_EQ(engine->pluginStatus("mem").size(), 1u);
    EXPECT_EQ(engine->pluginStatus("mem")[0].paneId, 3);
    EXPECT_EQ(engine->pluginStatus("cpu").size(), 3u);
}

TEST_F(PluginEngineTest, DisablingRemovesOutputsAndEnablingShowsAPlaceholderAndRuns) {
    plugin("cpu", ", statusbar = true");
    Gate gate;
    // Atomic because the test thread sets it while workers read it in the hook.
    std::atomic<bool> holdNew{false};
    configure = [&](FakeInstance& i) {
        i.statusbar = IPluginInstance::StatusbarRender::Rendered;
        i.renders = true;
        if (holdNew) i.onCollect = [&] { gate.wait(); };
    };
    makeEngine();
    Pane& a = panes[0];
    Pane& b = panes[1];
    activate(1, profile(1), a);
    activate(2, profile(2), b);
    // Waits for one result of each kind: a rendered status segment in the first pane and a panel
    // widget in the second. The lock belongs to the panel's containers.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(b.panel.lock);
        return !a.status.copySegments().at(0).pending && b.panel.widgets.contains("cpu");
    }));
    // The panel copies the lists only when the generation moved: every write of the engine moves it.
    EXPECT_GT(b.panel.generation.load(), 0u);
    {
        std::lock_guard lock(a.panel.lock);
        // Marks the panel as open by hand, so that its removal can be seen after the plugin is
        // disabled.
        a.panel.openPanels.insert("cpu");
    }
    const uint64_t generationBefore = a.panel.generation.load();
    engine->setDisabled("cpu", true);
    EXPECT_GT(a.panel.generation.load(), generationBefore);
    // No wait is needed from here on: the outputs are gone from both panes by the time
    // `setDisabled` returns.
    EXPECT_TRUE(segmentIds(a).empty());
    EXPECT_TRUE(segmentIds(b).empty());
    {
        std::lock_guard lock(a.panel.lock);
        EXPECT_FALSE(a.panel.widgets.contains("cpu"));
        EXPECT_FALSE(a.panel.openPanels.contains("cpu"));
    }
    EXPECT_TRUE(engine->pluginStatus("cpu").empty());
    holdNew = true;  // the new instances' first runs wait, so the placeholders can be seen
    engine->setDisabled("cpu", false);
    ASSERT_EQ(a.status.copySegments().size(), 1u);
    EXPECT_TRUE(a.status.copySegments()[0].pending);
    EXPECT_EQ(a.status.copySegments()[0].value, "\u2014");
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !a.status.copySegments().at(0).pending; }));
    EXPECT_EQ(a.status.copySegments()[0].value, "ok");
}

// The settings page and the UI test change "plugins.disabled" directly, not through setDisabled: the panes follow
// the setting all the same, and a profile that turns the plug-in on keeps it through a global disable.
TEST_F(PluginEngineTest, ChangingTheDisabledSettingDirectlyReachesEveryPaneButThoseAProfileDecides) {
    plugin("cpu", ", statusbar = true, statusbar_order = 1");
    plugin("mem", ", statusbar = true, statusbar_order = 2");
    configure = [](FakeInstance& i) { i.statusbar = IPluginInstance::StatusbarRender::Rendered; };
    makeEngine();
    Pane& a = panes[0];
    Pane& b = panes[1];
    Pane& forced = panes[2];
    activate(1, profile(1), a);
    activate(2, profile(2), b);
    activate(3, profile(3, R"({"cpu": {"enabled": true}})"), forced);
    ASSERT_TRUE(settled());
    ASSERT_EQ(instancesOf("cpu").size(), 3u);

    // Keeps the three original instances at hand, so that the release of the removed ones can be
    // counted later.
    const auto before = instancesOf("cpu");
    // The blanks around the id show that this path trims as well. The panes have changed by the
    // time `set` returns, so the checks follow without a wait.
    settings.set("plugins.disabled", std::string(" cpu "));
    EXPECT_EQ(segmentIds(a), std::vector<std::string>{"mem"});
    EXPECT_EQ(segmentIds(b), std::vector<std::string>{"mem"});
    EXPECT_EQ(segmentIds(forced), (std::vector<std::string>{"cpu", "mem"}));
    ASSERT_EQ(engine->pluginStatus("cpu").size(), 1u);
    EXPECT_EQ(engine->pluginStatus("cpu")[0].paneId, 3);
    // The engine lets go of the two removed instances (a run in progress holds one until it ends).
    EXPECT_TRUE(waitUntil([&] {
        // A released instance has two references left, one in `before` and one in `made`. The
        // forced pane's instance is also held by the engine, so the count settles at two.
        return std::count_if(before.begin(), before.end(), [](const auto& i) { return i.use_count() == 2; }) == 2;
    }));

    // One write swaps the two plugins: "cpu" leaves the list and "mem" enters it, and both changes
    // have to reach the panes.
    settings.set("plugins.disabled", std::string("mem"));
    EXPECT_EQ(segmentIds(a), std::vector<std::string>{"cpu"});
    EXPECT_EQ(segmentIds(b), std::vector<std::string>{"cpu"});
    EXPECT_EQ(segmentIds(forced), std::vector<std::string>{"cpu"});
    EXPECT_TRUE(engine->pluginStatus("mem").empty());
    ASSERT_TRUE(settled());
    EXPECT_EQ(instancesOf("cpu").size(), 5u);  // two new ones; the forced pane's stayed
    ASSERT_TRUE(waitUntil([&] {
        return !a.status.copySegments().at(0).pending && !b.status.copySegments().at(0).pending;
    }));

    settings.set("plugins.disabled", std::string(""));
    EXPECT_EQ(segmentIds(a), (std::vector<std::string>{"cpu", "mem"}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(instancesOf("cpu").size(), 5u);  // running everywhere already: nothing doubled
    // Status covers running instances only, while `instancesOf` counts every one ever built. That
    // is why "cpu" has three here and five above.
    EXPECT_EQ(engine->pluginStatus("cpu").size(), 3u);
    EXPECT_EQ(engine->pluginStatus("mem").size(), 3u);
}

TEST_F(PluginEngineTest, ARenderReturningNilHidesTheSegmentUntilTheNextTable) {
    plugin("cpu", ", statusbar = true, statusbar_order = 4");
    Gate gate;
    std::atomic<bool> holdNext{false};
    configure = [&](FakeInstance& i) {
        i.statusbar = IPluginInstance::StatusbarRender::Hidden;
        i.streaming = true;  // due every half second
        i.onCollect = [&] {
            // The exchange lets exactly one run take the gate, and the runs after it go straight
            // on.
            if (holdNext.exchange(false)) gate.wait();
        };
    };
    makeEngine();
    Pane& pane = panes[0];
    activate(1, profile(1), pane);
    ASSERT_TRUE(waitUntil([&] { return pane.status.copySegments().at(0).hidden; }));
    auto instance = instancesOf("cpu")[0];
    // A hidden segment must not stop the collecting, since a later run is what can bring the
    // segment back.
    const int runs = instance->runs;
    ASSERT_TRUE(waitUntil([&] { return instance->runs >= runs + 3; }, 10s));  // streaming: every 0.5 s
    // The hook's outcome changes while a run is held, so the next render sees it.
    holdNext = true;
    ASSERT_TRUE(gate.waitEntered());
    instance->statusbar = IPluginInstance::StatusbarRender::Rendered;
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !pane.status.copySegments().at(0).hidden; }));
    // Hiding and showing again keeps the segment's place from the manifest.
    EXPECT_EQ(pane.status.copySegments()[0].order, 4);
}

TEST_F(PluginEngineTest, AClosedPaneKeepsNothingOfARunInProgress) {
    plugin("cpu", ", statusbar = true");
    Gate gate;
    configure = [&](FakeInstance& i) {
        i.statusbar = IPluginInstance::StatusbarRender::Rendered;
        i.onCollect = [&] { gate.wait(); };
    };
    makeEngine();
    std::vector<Events::PluginCollectionComplete> events;
    bus.subscribe<Events::PluginCollectionComplete>([&](const auto& e) { events.push_back(e); });
    Pane& pane = panes[0];
    activate(1, profile(1), pane);
    ASSERT_TRUE(gate.waitEntered());
    // Closes the pane while its first run is held, so that the run ends with no pane to report to.
    engine->deactivateForPane(1);
    engine->reloadPlugin("cpu");  // a request for the closed pane is skipped
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return instancesOf("cpu")[0]->runs == 1; }));
    // Once the workers have stopped, no late completion can be queued after the check, so an empty
    // list is final.
    engine->stop();
    engine->publishCompletions();
    EXPECT_TRUE(events.empty());
    // The pane's own data still holds the placeholder from activation: closing does not clear it,
    // and the finished run did not write over it.
    EXPECT_TRUE(pane.status.copySegments()[0].pending);
    EXPECT_EQ(instancesOf("cpu")[0]->reloads, 0);
}

TEST_F(PluginEngineTest, FinishedRunsArePublishedOnTheUiThread) {
    plugin("cpu");
    makeEngine();
    std::vector<Events::PluginCollectionComplete> events;
    bus.subscribe<Events::PluginCollectionComplete>([&](const auto& e) { events.push_back(e); });
    Pane& pane = panes[0];
    // The pane id differs from the profile id, so the event check shows which of the two is
    // reported.
    activate(9, profile(1), pane);
    ASSERT_TRUE(waitUntil([&] {
        // Completions are delivered to subscribers inside this call, so the list is filled and
        // read on one thread and needs no lock.
        engine->publishCompletions();
        return !events.empty();
    }));
    EXPECT_EQ(events[0].pluginId, "cpu");
    EXPECT_EQ(events[0].paneId, 9);
    EXPECT_EQ(events[0].result, 1);
}

TEST_F(PluginEngineTest, RequestsReachTheInstancesOnTheSchedulerThread) {
    plugin("cpu", ", settings = {{key = 'limit', type = 'number', default = '1'}}");
    Gate gate;
    std::atomic<bool> hold{true};
    configure = [&](FakeInstance& i) {
        i.onCollect = [&] {
            if (hold.exchange(false)) gate.wait();
        };
    };
    makeEngine();
    Pane& pane = panes[0];
    activate(1, profile(1), pane);
    // With the first run held, the requests below pile up and are handled together once the gate
    // opens.
    ASSERT_TRUE(gate.waitEntered());
    auto instance = instancesOf("cpu")[0];
    const int configsBefore = instance->configs;
    // Two changes while the scheduler is busy: one update, with the later value.
    settings.set("plugin.cpu.limit", 5.0f);
    settings.set("plugin.cpu.limit", 6.0f);
    engine->requestPause("cpu");
    gate.open();
    ASSERT_TRUE(waitUntil([&] {
        // Waits for both effects, because the pause and the new configuration are separate
        // requests.
        return instance->state() == IPluginInstance::State::Paused && instance->configs > configsBefore;
    }));
    EXPECT_EQ(instance->config().value("limit", 0.0), 6.0);
    // Taken while the instance is paused, so any growth after this comes from the resume and the
    // retry.
    const int runs = instance->runs;
    engine->requestResume("cpu");
    engine->requestRetryNow(1, "cpu");
    ASSERT_TRUE(waitUntil([&] { return instance->retries == 1 && instance->runs > runs; }));
    engine->reloadPlugin("cpu");
    ASSERT_TRUE(waitUntil([&] { return instance->reloads == 1; }));
    EXPECT_EQ(instance->configs, configsBefore + 1);  // the two changes made one update
}

TEST_F(PluginEngineTest, APausedOrRetryingInstanceWaitsAndTheStatusSaysForHowLong) {
    plugin("cpu");
    configure = [](FakeInstance& i) {
        // Set at build time, which is later than `start` below. The first run therefore cannot
        // come sooner than 2500 ms after `start`.
        i.retryAt = Clock::now() + 2500ms;
        i.fixedHealth.consecutiveFailures = 2;
        i.fixedHealth.lastError = "boom";
    };
    makeEngine();
    EXPECT_TRUE(engine->pluginStatus("cpu").empty());
    engine->addToPanes("cpu");  // no pane yet: nothing
    Pane& pane = panes[0];
    const auto start = Clock::now();
    activate(1, profile(1), pane);
    ASSERT_TRUE(settled());
    const auto status = engine->pluginStatus("cpu");
    ASSERT_EQ(status.size(), 1u);
    // The remaining time is rounded up: anything above 2 and up to 2.5 seconds shows as 3.
    EXPECT_EQ(status[0].retryInSeconds, 3);
    EXPECT_EQ(status[0].lastError, "boom");
    auto instance = instancesOf("cpu")[0];
    ASSERT_TRUE(waitUntil([&] { return instance->runs > 0; }));
    EXPECT_GE(instance->runTimes().front() - start, 2500ms);
}

TEST_F(PluginEngineTest, ActivatingAPaneTwiceLeavesOneSetAndAppendedSegmentsGoLast) {
    plugin("cpu", ", statusbar = true, statusbar_order = 5");
    plugin("mem", ", statusbar = true, statusbar_order = 9");
    makeEngine();
    Pane& pane = panes[0];
    activate(1, profile(1), pane);
    // The second activation uses the same pane id and has to replace the first set, not add to it.
    activate(1, profile(1), pane);
    ASSERT_TRUE(settled());
    EXPECT_EQ(engine->pluginStatus("cpu").size(), 1u);
    EXPECT_EQ(segmentIds(pane), (std::vector<std::string>{"cpu", "mem"}));
    StatusBarSegment late;
    // Sorting by order would put -10 in front of 5 and 9. A segment added by this call goes to the
    // end instead.
    late.order = -10;
    late.value = "x";
    upsertPluginSegment(&pane.status, "extra", late);
    EXPECT_EQ(segmentIds(pane), (std::vector<std::string>{"cpu", "mem", "extra"}));
    EXPECT_FALSE(pane.status.copySegments()[2].pending);
}

TEST_F(PluginEngineTest, DiscoveryAddsNewPluginsAndDropsRemovedOnesFromTheRegistryOnly) {
    plugin("cpu");
    makeEngine();
    Pane& pane = panes[0];
    activate(1, profile(1), pane);
    // The folders change while the engine runs and a pane is open: one plugin appears and the
    // other's folder goes.
    plugin("mem");
    std::filesystem::remove_all(pluginsDir / "cpu");
    engine->discoverNewPlugins();
    ASSERT_TRUE(awaitRegistry(*engine));
    ASSERT_TRUE(settled());
    const auto plugins = engine->plugins();
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0].id, "mem");
    // The new plugin is started in the pane that was already open, with no new activation.
    EXPECT_EQ(engine->pluginStatus("mem").size(), 1u);
    // The instance of the removed plugin keeps running in its pane, as only the registry forgets
    // it.
    EXPECT_EQ(engine->pluginStatus("cpu").size(), 1u);
    PluginMetadata cpu;
    cpu.id = "cpu";
    // The id is no longer registered, so its configuration is empty like that of an unknown
    // plugin.
    EXPECT_EQ(engine->buildPluginConfig(cpu, nlohmann::json::object()), nlohmann::json::object());
}

TEST_F(PluginEngineTest, StopEndsEveryPaneAndLaterActivationsDoNothing) {
    plugin("cpu");
    makeEngine();
    Pane& pane = panes[0];
    activate(1, profile(1), pane);
    engine->stop();
    EXPECT_TRUE(engine->pluginStatus("cpu").empty());
    // A stopped engine accepts the call but builds nothing, so the status stays empty.
    activate(2, profile(1), pane);
    EXPECT_TRUE(engine->pluginStatus("cpu").empty());
    // Nothing is checked after this call: it only has to return normally on a stopped engine.
    engine->clearData("cpu");
}

TEST_F(PluginEngineTest, TheDatabaseLiesInThePluginDataFolderOfTheConfiguration) {
    plugin("cpu");
    {
        // Built without options, so the engine picks its own database path. The inner scope
        // destroys it before the file is read from outside.
        PluginEngine defaults(&bus, &settings, &center);
        ASSERT_NE(defaults.store(), nullptr);
        defaults.store()->upsertSnapshot("cpu", 3, "{}");
    }
    // The SQL operator joins the two columns into one text, so plugin "cpu" with connection 3
    // reads as "cpu3".
    EXPECT_EQ(sqliteShell(config / "plugin-data" / "plugins.db", "SELECT plugin_id || connection_id FROM plugin_snapshots;"),
              "cpu3");
}

TEST_F(PluginEngineTest, PluginsDisabledInSettingsStartNoScheduler) {
    settings.set("plugins.enabled", false);
    // Capturing begins before the engine is made, so the message logged on the way is counted.
    CapturedLog log;
    // The helper still calls `start`, and it is that call which has to decline when plugins are
    // turned off.
    makeEngine();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(log.count(spdlog::level::info, "PluginEngine: plugins disabled in settings"), 1);
}

} // namespace
} // namespace ovrin::test
