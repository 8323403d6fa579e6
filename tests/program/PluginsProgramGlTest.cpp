// Plug-ins in the running program, beside a real sshd: the scheduler thread runs only while plug-ins are enabled
// and quit ends it at once; a plug-in written into a fresh configuration fills its status-bar segment on a
// connected pane, and a pane closed while a collection waits on the server, and a quit during one, end cleanly.
#include "tests/program/PluginsProgramTest.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

using test::kOpenFirstProfile;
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

using test::loggedAtMs;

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
    // An engine that made no instance has nothing to show here: that is a failure, not a reason to pass.
    if (program.log().find("PluginEngine: activated 0 plugins") != std::string::npos) {
        program.stop();
        FAIL() << "the engine made no instance on the connected pane\n" << program.log();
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

// The counters of every "Metrics now" line of the log, in order.
std::vector<std::map<std::string, double>> scriptMetricLines(const std::string& log) {
    std::vector<std::map<std::string, double>> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Metrics now: ") != std::string::npos) out.push_back(test::loggedMetrics(line, "Metrics now: "));
    return out;
}

// Top levels that wait on the server or spend their whole budget, met at a pane's connect: they run on the plug-in
// workers, so the window keeps presenting frames while they run, and a quit while one waits returns within 2 s.
TEST_F(PluginsProgramGlTest, TopLevelsThatWaitOrSpinLeaveTheWindowLiveAndTheQuitQuick) {
    addProfile("box");
    const fs::path napping = dir.path() / "napping";
    // The loader reads the manifest without `ssh`; the pane's instance has it.
    writePlugin("napper", R"lua(
plugin = { id = "napper", name = "Napper", version = "1.0.0", api_version = "1", default_interval = 5 }
if ssh then ssh:exec("touch ')lua" + napping.string() + R"lua(' && sleep 100", 120000) end
function collect(ssh, cfg) return "x" end
function transform(text, cfg) return {} end
)lua");
    writePlugin("spinner", R"lua(
plugin = { id = "spinner", name = "Spinner", version = "1.0.0", api_version = "1", default_interval = 5 }
if ssh then while true do end end
function collect(ssh, cfg) return "x" end
function transform(text, cfg) return {} end
)lua");
    std::string script = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\n";
    script += "waituntil 60000 file " + napping.string() + "\nmetrics\n";
    for (int i = 0; i < 10; ++i) script += "move " + std::to_string(600 + 20 * i) + " 420\nwaitms 100\n";
    script += "metrics\n" + waitFor("quit") + "quit\n";
    program.start(script);

    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(napping); }, std::chrono::seconds(180))) << program.log();
    const auto napStart = std::chrono::steady_clock::now();
    // The top level waits on the server for its whole run's waiting (15 s): a window held by it would log its
    // second line only after that.
    ASSERT_TRUE(program.waitForLog("Metrics now: ", 60000, 2)) << program.log();
    EXPECT_LT(std::chrono::steady_clock::now() - napStart, std::chrono::seconds(8)) << program.log();
    const auto quitAt = std::chrono::steady_clock::now();
    release("quit");
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    const auto quitTook = std::chrono::steady_clock::now() - quitAt;

    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    const auto metrics = scriptMetricLines(l);
    ASSERT_EQ(metrics.size(), 2u) << l;
    EXPECT_GE(metrics[1].at("main.frames.presented"), metrics[0].at("main.frames.presented") + 3) << l;
    // The quit met the napper's top level still waiting (its 15 s had not passed).
    EXPECT_LT(std::chrono::steady_clock::now() - napStart, std::chrono::seconds(15)) << l;
    EXPECT_LT(quitTook, std::chrono::seconds(2))
        << std::chrono::duration_cast<std::chrono::milliseconds>(quitTook).count() << " ms\n" << l;
}

// Manifests whose scripts spend their whole budget are read on the engine's loader worker: the first frame is
// presented before the plug-ins land, and a plug-in's stored setting is neither lost nor reset meanwhile (the save
// at quit writes it as it was).
TEST_F(PluginsProgramGlTest, SpinningManifestsHoldNeitherTheFirstFrameNorTheStoredSettings) {
    for (int i = 0; i < 8; ++i)
        writePlugin("spin" + std::to_string(i), "plugin = { id = \"spin" + std::to_string(i) +
                                                     "\", name = \"Spin\", version = \"1.0.0\" }\nwhile true do end\n");
    writePlugin("keeper", R"lua(
plugin = { id = "keeper", name = "Keeper", version = "1.0.0", api_version = "1",
           settings = { { key = "word", label = "Word", type = "string", default = "x" } } }
function collect(ssh, cfg) return "x" end
)lua");
    writeSettings({{"plugin.keeper.word", "kept"}});
    // The shipped plug-ins are installed beside them, so the count is not the test's.
    ASSERT_EQ(program.run("waituntil 120000 log plugins available\nquit\n"), 0) << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    const auto firstFrame = loggedAtMs(l, "First frame presented");
    const auto landed = loggedAtMs(l, " plugins available");
    ASSERT_TRUE(firstFrame && landed) << l;
    EXPECT_LT(*firstFrame, *landed) << l;
    const auto saved = nlohmann::json::parse(test::readFile(program.config() / "settings.json"));
    EXPECT_EQ(saved.value("plugin.keeper.word", std::string()), "kept") << saved.dump();
    EXPECT_NE(saved.value("plugins.defaults_applied", std::string()).find("keeper"), std::string::npos)
        << saved.dump();
}

// A plug-in of the fixture's: it collects nothing worth showing, and its long description and twenty settings make
// its page in the manager taller than the window leaves it.
std::string longPagePlugin(const std::string& id, const std::string& category, const std::string& version = "1.0.0") {
    std::string description;
    for (int i = 0; i < 60; ++i) description += "This probe watches nothing in particular on the host. ";
    std::string source = "plugin = { id = \"" + id + "\", name = \"Probe " + id + "\", version = \"" + version +
                         "\", api_version = \"1\", category = \"" + category + "\", default_interval = 30,\n" +
                         "  description = \"" + description + "\",\n  settings = {\n";
    for (int i = 1; i <= 20; ++i)
        source += "    { key = \"s" + std::to_string(i) + "\", label = \"Setting " + std::to_string(i) +
                  "\", type = \"string\", default = \"x\" },\n";
    return source + "  } }\nfunction collect(ssh, cfg) return \"x\" end\nfunction transform(text, cfg) return {} end\n";
}

// A text the frame drew, as the "textboxes" dump lists it: where it went and what it says.
struct DrawnText {
    float left = 0, top = 0;
    std::string text;
};

std::vector<DrawnText> drawnTextBoxes(const std::string& dump) {
    std::vector<DrawnText> out;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        DrawnText drawn;
        if (tab == std::string::npos || std::sscanf(line.c_str(), "%f %f", &drawn.left, &drawn.top) != 2) continue;
        drawn.text = line.substr(tab + 1);
        out.push_back(std::move(drawn));
    }
    return out;
}

// The plug-in manager as a new user reads it: categories as headings ("System", not "system"), a status row naming
// the tab its pane is in (not "Pane 1"), the offline advice naming the setting as the settings page labels it, and
// after an uninstall the next plug-in's page from its top. Every page is a long one: the fixture's plug-ins take the
// shipped ones' folders, so no short shipped plug-in is copied in, and the one uninstalled lives in a folder of its
// own, which the rescan leaves empty. Whichever plug-in the listing order puts next, a scroll kept from the
// uninstalled page would hide its name.
TEST_F(PluginsProgramGlTest, TheManagerNamesWhatTheUserSeesAndStartsTheNextPageAtItsTop) {
    addProfile("box");
    const std::pair<const char*, const char*> folders[] = {{"cpu", "system"},    {"disk", "system"},
                                                           {"logtail", "logs"},  {"memory", "custom"},
                                                           {"sysinfo", "custom"}, {"extra", "network"}};
    // The version on its page tells the one to uninstall from the others.
    for (const auto& [id, category] : folders)
        writePlugin(id, longPagePlugin(id, category, std::string(id) == "extra" ? "2.0.0" : "1.0.0"));
    const fs::path extra = (program.config() / "plugins" / "extra").lexically_normal();
    // Nothing answers there: the catalogue tab has only its advice to show.
    writeSettings({{"plugins.marketplace.index_url", "https://127.0.0.1:1/index.json"},
                   {"plugins.update_check.enabled", false}});
    const std::string drawn = path("drawn.txt"), boxes = path("boxes.txt"), clipped = path("clipped.txt");
    std::string script = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\n";
    script += "waituntil 60000 log PluginEngine: activated\ncmd view.plugin_manager\n";
    script += "waituntil 20000 shows System (2)\nwaituntil 5000 shows Logs (1)\nwaituntil 5000 shows Custom (2)\n";
    script += "waituntil 5000 shows Network (1)\nclickon Probe extra\n";
    script += "waituntil 10000 shows 2.0.0\n";
    // Down to the page's status and actions: the name and the facts scroll out of sight above.
    for (int i = 0; i < 30; ++i) script += "wheel 760 450 -10\n";
    script += "waituntil 20000 shows box\nwaituntil 5000 not drawn Version\nwaitms 500\ndrawn " + drawn + "\n";
    script += "clickon Actions  \u25BE\nwaituntil 10000 shows Uninstall\nclickon Uninstall\n";
    script += "waituntil 10000 shows This permanently deletes the plugin's directory and clears its stored data. "
              "This action cannot be undone.\nclickon Uninstall\n";
    // Gives up (and says so in the log) while the next page keeps the scroll.
    script += "waituntil 20000 log uninstalled\nwaituntil 10000 drawn Version\nwaituntil 10000 shows Version\n";
    script += "dump textboxes " + boxes + "\ndump clipped " + clipped + "\n";
    script += "clickon Browse Marketplace\nwaituntil 30000 shows Check \"Marketplace index URL\" in Settings > "
              "Plugins, then click Refresh Index to retry.\nquit\n";
    ASSERT_EQ(program.run(script), 0) << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(l.find("nothing shows that text"), std::string::npos) << l;
    EXPECT_NE(l.find("Plugin 'extra' uninstalled"), std::string::npos) << l;
    EXPECT_FALSE(fs::exists(extra));
    const std::string texts = test::readFile(drawn);
    EXPECT_EQ(texts.find("Pane 1"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("system ("), std::string::npos) << texts;
    EXPECT_EQ(texts.find("Version"), std::string::npos) << "the page was not scrolled down before the uninstall";

    // The next page's name heads the detail column whole, above its facts, at the facts' left edge (the list's rows
    // start further left).
    const std::string dump = test::readFile(boxes);
    const std::vector<DrawnText> shown = drawnTextBoxes(dump);
    const auto version = std::find_if(shown.begin(), shown.end(), [](const auto& d) { return d.text == "Version"; });
    ASSERT_TRUE(version != shown.end()) << dump;
    std::vector<std::string> titles;
    for (const DrawnText& d : shown)
        if (d.text.rfind("Probe ", 0) == 0 && std::abs(d.left - version->left) < 2 && d.top < version->top)
            titles.push_back(d.text);
    ASSERT_EQ(titles.size(), 1u) << dump;
    EXPECT_NE(titles[0], "Probe extra") << dump;
    const std::string cut = test::readFile(clipped);
    EXPECT_EQ(cut.find(titles[0] + "\n"), std::string::npos) << cut;
}

// A server account whose login shell is tcsh, where sh's syntax fails: the pane's shell is tcsh, and a plug-in's
// commands still run under sh.
class PluginsProgramTcshGlTest : public PluginsProgramGlTest {
protected:
    test::SshdServer::Options options() const override {
        test::SshdServer::Options tcsh;
        tcsh.loginShell = "/usr/bin/tcsh";
        return tcsh;
    }
};

TEST_F(PluginsProgramTcshGlTest, PluginsCollectForAUserWhoseLoginShellIsTcsh) {
    addProfile("box");
    writePlugin("uptimeprobe", R"lua(
plugin = {
  id = "uptimeprobe", name = "Uptime Probe", version = "1.0.0", api_version = "1",
  default_interval = 5, min_interval = 1, statusbar = true, statusbar_order = 1,
}
function collect(ssh, cfg)
  return ssh:exec("uptime >/dev/null && echo probe-$((6 * 7))")
end
function transform(text, cfg) return { word = (text:gsub("%s+$", "")) } end
function render_statusbar(util, data, cfg) return { label = "Uptime Probe", value = data.word } end
)lua");
    std::string script = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\n";
    script += "waituntil 30000 statusbar Uptime Probe: probe-42\n";
    script += "click 800 300\ntext echo $version\nkey enter\nwaituntil 20000 screen tcsh 6\nquit\n";
    ASSERT_EQ(program.run(script), 0) << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
}

} // namespace
} // namespace ovrin
