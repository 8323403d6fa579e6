// Hostile plug-ins against the real engine, instances and sshd: each runs on one pane beside a plug-in that
// behaves, and must end at once with a clear error, without stopping the other's updates, growing the process by
// much, or holding up the stop.
#include "app/CancelToken.h"
#include "app/EventBus.h"
#include "app/PanePluginViewData.h"
#include "app/PaneStatusBarData.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/PluginHealth.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ShellSshdTest.h"
#include "tests/support/WaitUntil.h"
#include "tests/plugins/runtime/RegistryWait.h"
#include "tests/support/ResidentMemory.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long stopping the engine may take. Stop ends every script at once but waits for the run in flight to store
// what it made (up to 4 MiB of result, scanned, copied and committed to plugins.db), which under AddressSanitizer
// runs at a fraction of the speed while the fuzz pass and the ThreadSanitizer runs share the cores.
constexpr auto kStopLimit = kUnderAddressSanitizer ? 4s : 2s;

// The process's peak resident size so far, in bytes.
int64_t peakResidentBytes() { return residentKiB("VmHWM:") * 1024; }

// A plug-in text compiled to Lua bytecode, as `string.dump` gives it.
std::string bytecodeOf(const std::string& source) {
    lua_State* L = luaL_newstate();
    std::string out;
    if (luaL_loadstring(L, source.c_str()) == LUA_OK) {
        lua_dump(L, [](lua_State*, const void* p, size_t size, void* ud) {
            static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
            return 0;
        }, &out, 0);
    }
    lua_close(L);
    return out;
}

const char* const kManifest = "name = 'Hostile', version = '1', default_interval = 1, min_interval = 1, "
                              "statusbar = true";

struct Hostile {
    const char* name;
    std::string code;     // the plug-in's hooks
    const char* expect;   // a part of the error the engine reports; empty: the plug-in runs without error
    // The render hooks' failures leave the collection's health alone: they are logged ("render failed: ...") and
    // the panel keeps what it had.
    bool renderFailure = false;
};

void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

std::string collectThen(const std::string& transformBody) {
    return "function collect() return 'x' end\nfunction transform(text) " + transformBody + " end\n";
}
std::string renderWith(const std::string& body) {
    return collectThen("return {v = 1}") + "function render(ui, data) " + body + " end\n";
}

const Hostile kHostile[] = {
    {"InfiniteLoop", "function collect() while true do end end", "instruction limit"},
    {"PcallLoop", "function collect() while true do pcall(function() while true do end end) end end",
     "instruction limit"},
    {"GcLoop", "function collect() setmetatable({}, {__gc = function() while true do end end}) "
               "collectgarbage() collectgarbage() return 'x' end\nfunction transform() return {} end",
     "__gc metamethods are not allowed"},
    {"PatternBomb", "function collect() return string.find(string.rep('a', 200000), '.-.-.-.-.-.-.-.-.-b') end\n"
                    "function transform() return {} end",
     "pattern too complex"},
    {"SelfReferencingResult", collectThen("local t = {} t.self = t return t"), "table contains itself"},
    {"DeepResult", collectThen("local t = {} local c = t for i = 1, 200 do c.k = {} c = c.k end return t"),
     "value nested too deeply"},
    {"LenOfTwoToTheForty",
     renderWith("ui:table{columns = {'a'}, rows = setmetatable({}, {__len = function() return 2^40 end})}"), ""},
    {"HugeString", "function collect() return string.rep('x', 20 * 1024 * 1024) end\n"
                   "function transform() return {} end",
     "Memory limit exceeded"},
    {"TenThousandMegabyteTexts",
     renderWith("local s = string.rep('x', 1024 * 1024) for i = 1, 10000 do ui:text(s) end"),
     "render output too large", true},
    {"CatDevZero",
     "function collect(ssh) local out, err = ssh:exec('cat /dev/zero') if not out then error(err, 0) end return out end\n"
     "function transform() return {} end",
     // The 16 MiB the command may print reach the script only as far as its memory limit lets them.
     "Memory limit exceeded"},
    // Kept only up to the cap, and the command ended there rather than at its time-out.
    {"CatDevZeroToStandardError",
     "function collect(ssh) local out, err = ssh:exec('cat /dev/zero >&2', 120000) error(err, 0) end",
     "error output exceeds 16777216 bytes"},
    // Waiting on the server counts: after the run's waiting is spent every command fails at once, and the loop
    // then spends the script's own budget.
    {"SleepLoop", "function collect(ssh) while true do ssh:exec('sleep 100', 120000) end end", "instruction limit"},
    {"TopLevelSpendsItsBudget", "while true do end", "instruction limit"},
    // The loader reads the manifest without `ssh`; an instance's top level has it.
    {"TopLevelWaitsOnTheServer", "if ssh then ssh:exec('sleep 8', 120000) end\n" + renderWith("ui:text('awake')"), ""},
    {"SevenMebibyteError", "function collect() local s = string.rep('x', 3584 * 1024) error(s .. s, 0) end",
     "xxxxxxxx"},
    // Parsing text of nothing but brackets would build a node for each: it renders as an empty table instead.
    {"FourMebibytesOfBrackets",
     collectThen("return string.rep('[', 2 * 1024 * 1024) .. string.rep(']', 2 * 1024 * 1024)") +
         "function render(ui, data) ui:text('items: ' .. #data) end\n",
     ""},
};

class PluginHostileTest : public ShellSshdTest, public ::testing::WithParamInterface<Hostile> {
protected:
    void SetUp() override {
        ShellSshdTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        settings.addSection(makePluginsSettings());
        // The plug-in that behaves: a segment whose value moves each second.
        writePlugin(pluginsDir, "steady",
                    "id = 'steady', name = 'Steady', version = '1', default_interval = 1, min_interval = 1, "
                    "statusbar = true",
                    "function collect(ssh) return ssh:exec('date +%s%N') end\n"
                    "function transform(text) return {now = text} end\n"
                    "function render_statusbar(util, data) return {label = 'now', value = data.now} end\n");
    }
    void TearDown() override {
        if (engine) engine->stop();
        engine.reset();
        ShellSshdTest::TearDown();
    }
    void start() {
        PluginEngine::Options options;
        options.pluginsDir = pluginsDir.string();
        options.databasePath = (config / "plugins.db").string();
        engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
        ASSERT_TRUE(test::awaitRegistry(*engine));
        engine->start();
        profile = keyProfile(*server, "fixture");
        profile.id = 7;
        engine->activateForPane(1, profile.id, transport.get(), profile, &status, &panel);
    }
    std::string steadyValue() {
        for (const auto& s : status.copySegments())
            if (s.id == "steady" && !s.pending) return s.value;
        return {};
    }
    std::string hostileError() {
        for (const auto& row : engine->pluginStatus("hostile"))
            if (!row.lastError.empty()) return row.lastError;
        for (const auto& failure : engine->loadFailures())
            if (failure.dirName == "hostile") return failure.error;
        return {};
    }

    TempDir config;
    ScopedEnv env{"OVRIN_CONFIG_DIR", config.path().string()};
    std::filesystem::path pluginsDir = config / "plugins";
    EventBus bus;
    SettingsManager settings{"", &bus};
    NotificationCenter center;
    ConnectionProfile profile;
    PaneStatusBarData status;
    PanePluginViewData panel;
    CapturedLog log;
    std::unique_ptr<PluginEngine> engine;
};

TEST_P(PluginHostileTest, EndsWithAClearErrorWhileTheOtherPluginKeepsUpdating) {
    const Hostile& c = GetParam();
    writePlugin(pluginsDir, "hostile", std::string("id = 'hostile', ") + kManifest, c.code);
    const int64_t peakBefore = peakResidentBytes();
    start();

    // The well-behaved plug-in's value moves twice while the hostile one runs.
    std::string first;
    ASSERT_TRUE(waitUntil([&] { return !(first = steadyValue()).empty(); }, 30s)) << "no segment from 'steady'";
    ASSERT_TRUE(waitUntil([&] { return steadyValue() != first; }, 30s)) << "'steady' stopped updating";
    const std::string second = steadyValue();
    ASSERT_TRUE(waitUntil([&] { return steadyValue() != second; }, 30s)) << "'steady' stopped updating";

    if (c.renderFailure) {
        ASSERT_TRUE(waitUntil([&] { return log.contains("Plugin hostile: render failed: " + std::string(c.expect)); },
                              30s))
            << log.text().substr(0, 4000);
        for (const auto& row : engine->pluginStatus("hostile")) EXPECT_EQ(row.lastError, "");
        std::lock_guard lock(panel.lock);
        EXPECT_FALSE(panel.widgets.contains("hostile"));
    } else if (*c.expect) {
        std::string error;
        ASSERT_TRUE(waitUntil([&] { return !(error = hostileError()).empty(); }, 30s)) << "no error reported";
        EXPECT_NE(error.find(c.expect), std::string::npos) << error.substr(0, 4000);
        EXPECT_LE(error.size(), kMaxPluginErrorBytes + 64);
        for (const auto& row : engine->pluginStatus("hostile"))
            for (const auto& failure : row.recentFailures) EXPECT_LE(failure.error.size(), kMaxPluginErrorBytes + 64);
        // The log names it too, without the bulk of what the plug-in produced. The run's worker logs the failure
        // just after it keeps it in the status read above, so the line may still be on its way.
        EXPECT_TRUE(waitUntil([&] { return log.contains(c.expect); }, 30s)) << log.text().substr(0, 4000);
        EXPECT_LT(log.text().size(), 1024u * 1024u);
    } else {
        // The render finished (over the raw rows only) and reached the panel.
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(panel.lock);
            return panel.widgets.contains("hostile");
        }, 30s)) << hostileError() << "\n" << log.text().substr(0, 4000);
        for (const auto& row : engine->pluginStatus("hostile")) EXPECT_EQ(row.lastError, "");
    }
    // Under a sanitizer the resident peak says nothing of what the scripts held.
    if (kResidentSizeMeaningful) {
        EXPECT_LT(peakResidentBytes() - peakBefore, 100ll * 1024 * 1024);
    }

    const auto stopStart = Clock::now();
    engine->stop();
    EXPECT_LT(Clock::now() - stopStart, kStopLimit);
}

INSTANTIATE_TEST_SUITE_P(Table, PluginHostileTest, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytecode and invalid UTF-8 need bytes a Lua text literal cannot carry in a C++ literal comfortably.
class PluginHostileFileTest : public PluginHostileTest {};

TEST_F(PluginHostileFileTest, BytecodePluginIsRefusedByTheLoader) {
    std::filesystem::create_directories(pluginsDir / "hostile");
    writeFile(pluginsDir / "hostile" / "plugin.lua",
              bytecodeOf(std::string("plugin = {id = 'hostile', ") + kManifest + "}"));
    start();
    const auto failures = engine->loadFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].error.find("binary"), std::string::npos) << failures[0].error;
    std::string first;
    ASSERT_TRUE(waitUntil([&] { return !(first = steadyValue()).empty(); }, 30s));
}

// A stop that meets a script looping on long waits ends its run at once: the wait the stop ended is not followed by
// one more for every turn of the loop until the run's waiting is spent.
TEST_F(PluginHostileFileTest, AStopMidWaitEndsALoopOfWaitsAtOnce) {
    const std::filesystem::path marker = config / "waiting";
    writePlugin(pluginsDir, "hostile", std::string("id = 'hostile', ") + kManifest,
                "function collect(ssh) while true do ssh:exec(\"touch '" + marker.string() +
                    "' && sleep 100\", 120000) end end");
    start();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker); }, 30s)) << log.text().substr(0, 4000);
    const auto stopStart = Clock::now();
    engine->stop();
    EXPECT_LT(Clock::now() - stopStart, 2s);
}

TEST_F(PluginHostileFileTest, InvalidUtf8InAResultNeitherEndsTheSchedulerNorStopsTheOther) {
    writePlugin(pluginsDir, "hostile", std::string("id = 'hostile', ") + kManifest,
                "function collect() return 'x' end\n"
                "function transform() return {bad = '\\xff\\xfe\\xc3'} end\n"
                "function render_statusbar(util, data) return {label = 'bad', value = data.bad} end\n");
    start();
    std::string first;
    ASSERT_TRUE(waitUntil([&] { return !(first = steadyValue()).empty(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return steadyValue() != first; }, 30s));
    EXPECT_TRUE(engine->isRunning());
}

} // namespace
} // namespace ovrin::test
