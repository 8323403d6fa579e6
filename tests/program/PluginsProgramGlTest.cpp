// Plug-ins in the running program, beside a real sshd: the scheduler thread runs only while plug-ins are enabled
// and quit ends it at once; a plug-in written into a fresh configuration fills its status-bar segment on a
// connected pane, and a pane closed while a collection waits on the server, and a quit during one, end cleanly.
#include "tests/program/PluginsProgramTest.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// The first row of the connections sidebar, in the default window, below the menu strip.
constexpr const char* kOpenFirstProfile = "move 120 196\nclick 120 196\nclick 120 196\n";
// The active tab closed, its session's confirmation answered and faded out.
constexpr const char* kCloseTab =
    "cmd tab.close\nwaituntil 10000 shows Close Tab?\nclickon Close\nwaituntil 10000 nolayer\n";

// The names of the process's threads.
std::string threadNames(pid_t pid) {
    std::string names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names += name + "\n";
    }
    return names;
}

// Milliseconds since midnight of the first log line holding `text` ("[2026-01-02 03:04:05.678] [info] ..."); empty
// when there is none.
std::optional<int64_t> loggedAtMs(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return std::nullopt;
    const size_t start = log.rfind('\n', at);
    const std::string line = log.substr(start == std::string::npos ? 0 : start + 1);
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    if (std::sscanf(line.c_str(), "[%*d-%*d-%*d %d:%d:%d.%d]", &hours, &minutes, &seconds, &millis) != 4)
        return std::nullopt;
    return ((hours * 60 + minutes) * 60 + seconds) * 1000LL + millis;
}

class PluginsProgramGlTest : public test::PluginsProgramTest {
protected:
    PluginsProgramGlTest() : PluginsProgramTest("ovrin-plugins") {}

    // The scheduler's end measured from the script's last line before quit ("Metrics now: ...").
    void expectQuickStop() {
        const std::string l = log();
        const auto asked = loggedAtMs(l, "Metrics now:");
        const auto stopped = loggedAtMs(l, "PluginEngine: scheduler stopped");
        ASSERT_TRUE(asked && stopped) << l;
        EXPECT_LT(*stopped - *asked, 2000) << l;
    }
};

// "plugins.enabled" decides whether the "ovrin-plugins" thread exists at all; when it runs, quit ends it within
// 2 s of the loop's last turn.
TEST_F(PluginsProgramGlTest, TheSchedulerThreadRunsOnlyWhilePluginsAreEnabled) {
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        fs::remove_all(program.config());
        fs::remove(dir.path() / "looked");
        writeSettings({{"plugins.enabled", enabled}});
        program.start("wait 3\n" + waitFor("looked") + "metrics\nquit\n");
        ASSERT_TRUE(program.waitForLog("PluginEngine:", 60000)) << program.log();
        // The thread starts with the engine, before the window's first frame; it is looked for once the script
        // runs, so a late start would be seen as well.
        ASSERT_TRUE(program.waitForLog("AppUiTest: loaded", 60000)) << program.log();
        const bool present = test::waitUntil(
            [&] { return threadNames(program.pid()).find("ovrin-plugins") != std::string::npos; },
            std::chrono::seconds(enabled ? 30 : 3));
        release("looked");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
        EXPECT_EQ(present, enabled) << threadNames(program.pid());
        const std::string l = log();
        if (enabled) {
            expectQuickStop();
        } else {
            EXPECT_NE(l.find("PluginEngine: plugins disabled in settings"), std::string::npos) << l;
            EXPECT_EQ(l.find("PluginEngine: scheduler started"), std::string::npos) << l;
        }
    }
}

// A plug-in whose collect echoes on the server and whose status-bar hook shows what it stored.
constexpr const char* kEchoPlugin = R"lua(
plugin = {
  id = "echoprobe", name = "Echo Probe", version = "1.0.0", api_version = "1",
  default_interval = 5, min_interval = 1, statusbar = true, statusbar_order = 1,
}
function collect(ssh, cfg)
  return ssh:exec("echo probe-$((6 * 7))")
end
function transform(text, cfg)
  return { word = (text:gsub("%s+$", "")) }
end
function render_statusbar(util, data, cfg)
  return { label = "Echo Probe", value = data.word }
end
)lua";

// A pane's connect reaches the plug-ins with its status-bar data (the placeholder segment shows before any
// collection) and its close takes them off again; the connection editor lists the plug-in; the settings page leaves
// the plug-in's own keys out, so its section is not listed.
TEST_F(PluginsProgramGlTest, SessionHooksBringThePluginsToThePaneAndTheSettingsPageLeavesTheirKeysOut) {
    addProfile("box");
    std::string manifest = kEchoPlugin;
    manifest += R"lua(plugin.settings = { { key = "word", label = "Probe Word", type = "string", default = "x" } }
)lua";
    writePlugin("echoprobe", manifest);
    // The connection editor lists the loaded plug-in for the profile's own choice.
    std::string script = "wait 5\nclick 120 196 r\nwaituntil 10000 shows Edit\nclickon Edit\n";
    script += "waituntil 10000 shows Edit Connection\n";
    for (int i = 0; i < 30; ++i) script += "wheel 640 400 -10\n";
    script += "waituntil 10000 shows Echo Probe\nclickon Cancel\n";
    script += "waituntil 10000 nolayer\n" + std::string(kOpenFirstProfile);
    script += "waituntil 120000 connected\nwaituntil 30000 statusbar Echo Probe: \n";
    script += std::string(kCloseTab) + "waituntil 20000 not statusbar Echo Probe\n";
    // Gives up (and says so in the log) unless the section is listed.
    script += "cmd view.settings\nwaituntil 30000 shows Terminal\nwaituntil 3000 shows Plugin: Echo Probe\n";
    script += "metrics\nquit\n";
    ASSERT_EQ(program.run(script), 0) << log();
    const std::string l = log();
    EXPECT_NE(l.find("`waituntil shows Plugin: Echo Probe` gave up"), std::string::npos) << l;
    EXPECT_EQ(test::occurrences(l, "gave up"), 1u) << l;
    const size_t activated = l.find("PluginEngine: activated");
    ASSERT_NE(activated, std::string::npos) << l;
    EXPECT_NE(l.find("PluginEngine: deactivated plugins for pane 1", activated), std::string::npos) << l;
    expectQuickStop();
}

// A plug-in whose collect waits on the server for seconds, again and again, so that closing the pane and quitting
// both meet a collection in flight; it marks each start with a file.
std::string sleeperPlugin(const fs::path& marker) {
    return R"lua(
plugin = { id = "sleeper", name = "Sleeper", version = "1.0.0", api_version = "1", default_interval = 1,
           min_interval = 1 }
function collect(ssh, cfg)
  return ssh:exec("touch ')lua" +
           marker.string() + R"lua(' && sleep 8", 30000)
end
function transform(text, cfg) return {} end
)lua";
}

TEST_F(PluginsProgramGlTest, AFixturePluginFillsItsSegmentAndAPaneClosedMidCollectionEndsCleanly) {
    addProfile("box");
    writePlugin("echoprobe", kEchoPlugin);
    const fs::path marker = dir.path() / "sleeping";
    writePlugin("sleeper", sleeperPlugin(marker));
    // The value the echo plug-in stored, while the sleeper keeps waiting on the server.
    std::string script = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\n";
    script += "waituntil 30000 statusbar Echo Probe: probe-42\n" + waitFor("first");
    script += std::string(kCloseTab) + "waituntil 20000 not statusbar Echo Probe\n" + waitFor("closed");
    // A second pane of the same profile: the plug-ins run there again, and quit meets the sleeper mid-collection.
    script += kOpenFirstProfile + std::string("waituntil 120000 connected\n");
    script += "waituntil 30000 statusbar Echo Probe: probe-42\n" + waitFor("second") + "metrics\nquit\n";
    program.start(script);

    ASSERT_TRUE(program.waitForLog("PluginEngine: activated", 180000)) << program.log();
    if (program.log().find("PluginEngine: activated 0 plugins") != std::string::npos) {
        program.stop();
        GTEST_SKIP() << "the engine made no instance: its default factory (PluginInstance) is not in this build";
    }
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(marker); }, std::chrono::seconds(120))) << program.log();
    release("first");
    ASSERT_TRUE(program.waitForLog("PluginEngine: deactivated plugins for pane", 60000)) << program.log();
    fs::remove(marker);
    release("closed");
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(marker); }, std::chrono::seconds(120))) << program.log();
    release("second");
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    // The shipped plug-ins run beside the fixtures; each pane activates them all once.
    EXPECT_EQ(test::occurrences(l, "PluginEngine: activated"), 2u) << l;
    EXPECT_EQ(test::occurrences(l, "PluginEngine: deactivated plugins for pane"), 1u) << l;
    expectQuickStop();
}

} // namespace
} // namespace ovrin
