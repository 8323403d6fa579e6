// Scripts made deliberately stuck, through a host function the test registers that blocks and ignores its stop: the
// engine gives up on them, stops their plug-in on the pane with a sentence, and serves the other plug-ins on time;
// its stop and destruction wait for none of them.
#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/LeftScripts.h"
#include "plugins/runtime/PluginEngine.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/plugins/runtime/RegistryWait.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the scripts reach through the test's host functions: block() waits until the test opens it, whatever the
// script's stop says; note(name) records when it was called. Shared with the instances, so a left thread that
// returns late still finds it.
struct Hooks {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int blocked = 0;
    std::map<std::string, std::vector<Clock::time_point>> notes;

    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::vector<Clock::time_point> notesOf(const std::string& name) {
        std::lock_guard lock(mutex);
        return notes[name];
    }
    int blockedNow() {
        std::lock_guard lock(mutex);
        return blocked;
    }
};

Hooks* hooksOf(lua_State* L) { return static_cast<Hooks*>(lua_touserdata(L, lua_upvalueindex(1))); }

int blockHook(lua_State* L) {
    Hooks* hooks = hooksOf(L);
    std::unique_lock lock(hooks->mutex);
    ++hooks->blocked;
    hooks->changed.wait(lock, [&] { return hooks->open; });
    --hooks->blocked;
    return 0;
}

int noteHook(lua_State* L) {
    Hooks* hooks = hooksOf(L);
    const std::string name = luaL_checkstring(L, 1);
    std::lock_guard lock(hooks->mutex);
    hooks->notes[name].push_back(Clock::now());
    return 0;
}

// The longest gap between two notes, and before the first one after `from`.
Clock::duration longestGap(const std::vector<Clock::time_point>& notes, Clock::time_point from,
                           Clock::time_point to) {
    Clock::duration longest{};
    Clock::time_point previous = from;
    for (const auto& at : notes) {
        if (at < from || at > to) continue;
        longest = std::max(longest, at - previous);
        previous = at;
    }
    return std::max(longest, to - previous);
}

class PluginEngineStuckTest : public ::testing::Test {
protected:
    void SetUp() override { settings.addSection(makePluginsSettings()); }
    void TearDown() override {
        engine.reset();
        // The threads the test left return once their hook opens; they end and are reaped, not kept.
        hooks->release();
        EXPECT_TRUE(waitUntil([] { return LeftScripts::reap() == 0; }, 30s)) << "left threads never returned";
    }

    // A plug-in of the given hooks, run every `interval` seconds.
    void plugin(const std::string& id, const std::string& code, int interval = 1) {
        writePlugin(config / "plugins", id,
                    "id = '" + id + "', name = '" + id + "', version = '1', default_interval = " +
                        std::to_string(interval) + ", min_interval = 1",
                    code + "\nfunction transform(text) return {} end\n");
    }
    void makeEngine() {
        PluginEngine::Options options;
        options.pluginsDir = (config / "plugins").string();
        options.databasePath = (config / "plugins.db").string();
        options.testHostFunctions = [hooks = hooks](lua_State* L) {
            lua_pushlightuserdata(L, hooks.get());
            lua_pushcclosure(L, blockHook, 1);
            lua_setglobal(L, "block");
            lua_pushlightuserdata(L, hooks.get());
            lua_pushcclosure(L, noteHook, 1);
            lua_setglobal(L, "note");
        };
        engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
        ASSERT_TRUE(awaitRegistry(*engine));
        engine->start();
        engine->activateForPane(1, 7, nullptr, profile, &status, &panel);
    }
    // The status of the plug-in on pane 1, once the engine has stopped it with the sentence.
    bool stoppedWithTheSentence(const std::string& id, std::chrono::seconds within = 30s) {
        return waitUntil([&] {
            const auto rows = engine->pluginStatus(id);
            return rows.size() == 1 && rows[0].state == IPluginInstance::State::Error &&
                   rows[0].lastError == PluginEngine::kStuckSentence;
        }, within);
    }

    TempDir config;
    ScopedEnv env{"OVRIN_CONFIG_DIR", config.path().string()};
    CapturedLog log;
    EventBus bus;
    SettingsManager settings{"", &bus};
    NotificationCenter center;
    ConnectionProfile profile = [] {
        ConnectionProfile p;
        p.id = 7;
        return p;
    }();
    PaneStatusBarData status;
    PanePluginViewData panel;
    std::shared_ptr<Hooks> hooks = std::make_shared<Hooks>();
    std::unique_ptr<PluginEngine> engine;
};

// Three plug-ins stuck in one call each beside one run every 2 s: the three are given up on 1 s past their deadline
// and stopped with the sentence, the neighbour keeps its schedule meanwhile, and neither resuming nor a retry runs
// a stopped one again. The engine then goes while the three threads are still blocked, and they return after it.
TEST_F(PluginEngineStuckTest, StuckCallsAreLeftAndTheirNeighbourKeepsItsSchedule) {
    for (const char* id : {"stuck1", "stuck2", "stuck3"})
        plugin(id, "function collect() note('" + std::string(id) + "') block() return 'x' end");
    plugin("neighbour", "function collect() note('neighbour') return 'x' end", 2);
    makeEngine();
    ASSERT_TRUE(waitUntil([&] { return hooks->blockedNow() == 3; }, 30s));
    const auto blockedAt = Clock::now();
    for (const char* id : {"stuck1", "stuck2", "stuck3"}) EXPECT_TRUE(stoppedWithTheSentence(id)) << id;
    // The call's 2 s and the engine's 1 s, with room for a loaded machine.
    EXPECT_LT(Clock::now() - blockedAt, 10s);
    EXPECT_EQ(LeftScripts::running().size(), 3u);
    EXPECT_EQ(log.count(spdlog::level::warn, "its thread is left running"), 3);

    engine->requestResume("stuck1");
    engine->requestRetryNow(1, "stuck2");
    std::this_thread::sleep_for(2500ms);  // what is measured is what does not happen: the neighbour's runs go on
    const auto end = Clock::now();
    const auto neighbour = hooks->notesOf("neighbour");
    ASSERT_FALSE(neighbour.empty());
    // Every 2 s, and not held while the three held every worker the pool had: at worst it waited for the first of
    // them to pass its deadline (2 s) and for a worker started in its place.
    EXPECT_LT(longestGap(neighbour, neighbour.front(), end), 5s);
    for (const char* id : {"stuck1", "stuck2", "stuck3"}) {
        EXPECT_EQ(hooks->notesOf(id).size(), 1u) << id << " ran again";
        EXPECT_EQ(engine->pluginStatus(id)[0].lastError, PluginEngine::kStuckSentence) << id;
    }
    const auto stopAt = Clock::now();
    engine.reset();
    EXPECT_LT(Clock::now() - stopAt, 2s);
}

// A top level that blocks: the build is given up on like a call, and the plug-in shows as stopped on the pane; a
// reload builds a new instance in its place, which runs once the hook lets its top level through.
TEST_F(PluginEngineStuckTest, AStuckTopLevelIsStoppedAndAReloadBuildsANewInstance) {
    // The loader reads the manifest without the test's functions; the pane's instance has them.
    plugin("toplevel", "if block then block() end\nfunction collect() note('collect') return 'x' end");
    makeEngine();
    ASSERT_TRUE(stoppedWithTheSentence("toplevel"));
    EXPECT_FALSE(engine->hasPendingBuilds(1));
    EXPECT_TRUE(hooks->notesOf("collect").empty());
    hooks->release();
    engine->reloadPlugin("toplevel");
    ASSERT_TRUE(waitUntil([&] { return !hooks->notesOf("collect").empty(); }, 30s));
    const auto rows = engine->pluginStatus("toplevel");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, IPluginInstance::State::Active);
    EXPECT_TRUE(rows[0].lastError.empty()) << rows[0].lastError;
}

// The stop waits 1 s for a script that ignores it, then leaves it: it returns within 2 s, saying which script it
// left, and a stop-honouring neighbour is joined as usual.
TEST_F(PluginEngineStuckTest, TheStopLeavesAScriptThatIgnoresItAfterOneSecond) {
    plugin("ignorer", "function collect() block() return 'x' end");
    plugin("neighbour", "function collect() note('neighbour') return 'x' end");
    makeEngine();
    ASSERT_TRUE(waitUntil([&] { return hooks->blockedNow() == 1 && !hooks->notesOf("neighbour").empty(); }, 30s));
    const auto stopAt = Clock::now();
    engine->stop();
    const auto took = Clock::now() - stopAt;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(log.count(spdlog::level::warn, "left the script of 'ignorer' on pane 1 running"), 1);
    EXPECT_EQ(LeftScripts::running(), std::vector<std::string>{"plug-in 'ignorer' on pane 1"});
}

// At the cap of threads left while the program runs, a stuck call's plug-in is still stopped, but its worker keeps
// its place instead of being replaced: the pool serves the others with the workers it has. The stop leaves it.
TEST_F(PluginEngineStuckTest, AtTheCapAStuckWorkerKeepsItsPlaceAndThePoolGoesOn) {
    // Threads of something else fill the holder.
    std::vector<std::shared_ptr<std::thread>> fillers;
    for (size_t i = 0; i < LeftScripts::kMaxLeft; ++i) {
        auto thread = std::make_shared<std::thread>([hooks = hooks] {
            std::unique_lock lock(hooks->mutex);
            hooks->changed.wait(lock, [&] { return hooks->open; });
        });
        auto done = std::shared_ptr<std::thread>(thread.get(), [thread](std::thread*) { thread->join(); });
        ASSERT_TRUE(LeftScripts::leave({"filler", done, [hooks = hooks] {
                                            std::unique_lock lock(hooks->mutex, std::try_to_lock);
                                            return lock.owns_lock() && hooks->open;
                                        }},
                                       LeftScripts::When::Running));
    }
    EXPECT_FALSE(LeftScripts::hasRoom());
    plugin("stuck", "function collect() block() return 'x' end");
    plugin("neighbour", "function collect() note('neighbour') return 'x' end");
    makeEngine();
    ASSERT_TRUE(stoppedWithTheSentence("stuck"));
    EXPECT_EQ(log.count(spdlog::level::warn, "so its worker stays with it until it returns"), 1);
    EXPECT_EQ(LeftScripts::running().size(), LeftScripts::kMaxLeft);
    const size_t runs = hooks->notesOf("neighbour").size();
    EXPECT_TRUE(waitUntil([&] { return hooks->notesOf("neighbour").size() >= runs + 2; }, 30s));
    // The quit waits for nothing, cap or not: the stuck worker is left too.
    const auto stopAt = Clock::now();
    engine->stop();
    EXPECT_LT(Clock::now() - stopAt, 2s);
    EXPECT_EQ(LeftScripts::running().size(), LeftScripts::kMaxLeft + 1);
}

} // namespace
} // namespace ovrin::test
