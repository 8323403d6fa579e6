// The shipped plug-ins in the running program beside a real sshd on this machine: a fresh configuration gets their
// folders with a source record and no manifest cache; a pane shows their placeholders, then the host's CPU and
// memory; the stored panel state opens panels (and a restart brings them back), their close buttons drop the
// stored state, a notification's "Open view" opens its plug-in's panel, a change of "plugins.disabled" made while
// the program runs reaches every pane, and a server that drops its connections mid-collection ends nothing else.
#include "tests/program/PluginsProgramTest.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOpenFirstProfile = "move 120 196\nclick 120 196\nclick 120 196\n";

// Used memory of this machine in percent, as the shipped plug-in reckons it from /proc/meminfo.
double usedMemoryPercent() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    double value = 0, total = 0, available = -1;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        if (!(words >> key >> value)) continue;
        if (key == "MemTotal:") total = value;
        if (key == "MemAvailable:") available = value;
    }
    if (total <= 0 || available < 0) return -1;
    return 100.0 * (total - std::min(available, total)) / total;
}

// "Linux 6.1.0-…" as `uname -sr` prints it: the system panel's line (a login banner names the host in between).
std::string systemAndRelease() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.sysname) + " " + names.release : std::string();
}

// A plug-in that notifies once per instance with an action that opens its panel, and renders a known text there.
constexpr const char* kNotifierPlugin = R"lua(
plugin = {
  id = "notifier", name = "Notifier", version = "1.0.0", api_version = "1",
  default_interval = 2, min_interval = 1, permissions = {"notifications"},
}
local notified = false
function collect(ssh, cfg) return "x" end
function transform(text, cfg)
  if not notified then
    notified = true
    ovrin:notify{title = "Notifier has news", body = "Look at its panel", on_click = "open_view", ttl_ms = 600000}
  end
  return { word = "ready" }
end
function render(ui, data, cfg) ui:text("notifier panel " .. tostring(data.word)) end
)lua";

// A plug-in disabled on first install whose collection waits on the server, once per instance, so that the server
// dropping its connections meets a collection in flight. It marks the start with a file.
std::string sleeperPlugin(const fs::path& marker) {
    return R"lua(
plugin = { id = "sleeper", name = "Sleeper", version = "1.0.0", api_version = "1", default_interval = 1,
           min_interval = 1, default_disabled = true }
function collect(ssh, cfg)
  return ssh:exec("touch ')lua" +
           marker.string() + R"lua(' && sleep 20", 60000)
end
function transform(text, cfg) return {} end
)lua";
}

class PluginsProgramShippedGlTest : public test::PluginsProgramTest {
protected:
    PluginsProgramShippedGlTest() : PluginsProgramTest("ovrin-shipped") {}

    nlohmann::json settingsFile() const {
        return nlohmann::json::parse(test::readFile(program.config() / "settings.json"), nullptr, false);
    }
    // The profile's entry of the stored panel state; null when there is none.
    nlohmann::json storedPanels(int profileId) const {
        const nlohmann::json settings = settingsFile();
        if (!settings.is_object() || !settings.contains("views.plugin_panel_state")) return nullptr;
        const nlohmann::json& text = settings["views.plugin_panel_state"];
        if (!text.is_string()) return nullptr;
        const nlohmann::json state = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
        const std::string key = std::to_string(profileId);
        return state.is_object() && state.contains(key) ? state[key] : nlohmann::json();
    }
};

TEST_F(PluginsProgramShippedGlTest, ShippedPluginsFillPanesPanelsFollowTheStoredStateAndTheDisabledSetting) {
    const std::string kernel = systemAndRelease();
    ASSERT_FALSE(kernel.empty());
    const int profileId = addProfile("box");
    writeSettings({{"views.plugin_panel_state", nlohmann::json{{std::to_string(profileId), {"sysinfo"}}}.dump()}});
    writePlugin("notifier", kNotifierPlugin);
    const fs::path marker = dir.path() / "sleeping";
    writePlugin("sleeper", sleeperPlugin(marker));

    // The first pane: placeholders, then values within 10 s; the stored panel; the toast's action.
    std::string script = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\n";
    script += "waituntil 10000 statusbar \xE2\x80\x94\n";
    script += "waituntil 10000 statusbar CPU: \nwaituntil 10000 statusbar MEM: \n";
    script += "waituntil 10000 not statusbar \xE2\x80\x94\n";
    script += "dump statusbar " + path("values") + "\n";
    script += "waituntil 30000 drawn " + kernel + "\n";
    script += "waituntil 30000 toast Notifier has news\nclickon Open view\n";
    script += "waituntil 30000 drawn notifier panel ready\n";
    // A second pane of the profile, then "plugins.disabled" changed as the settings would change it: the CPU
    // segment leaves both panes, and the sleeper, disabled on first install, starts.
    script += std::string("waituntil 10000 nolayer\n") + kOpenFirstProfile + "waituntil 120000 connected\n";
    script += "waituntil 10000 statusbar CPU: \nwaituntil 10000 not statusbar \xE2\x80\x94\n";
    script += "set plugins.disabled cpu,logtail\nwaituntil 10000 not statusbar CPU\nwaituntil 10000 statusbar MEM: \n";
    script += "waitms 1000\ndump statusbar " + path("second") + "\n";
    script += "cmd tab.prev\nwaitms 1000\ndump statusbar " + path("first") + "\n";
    // The server drops every connection while the sleeper waits on it; the panes go, the program goes on.
    script += waitFor("dropped") + "waituntil 60000 log PluginEngine: deactivated plugins for pane\n";
    script += "waitms 2000\nmetrics\nquit\n";

    // Memory as this machine sees it while the program runs: the segment must lie within 5 % of this range.
    std::atomic<bool> sampling{true};
    double lowest = 100, highest = 0;
    std::thread sampler([&] {
        while (sampling.load()) {
            const double used = usedMemoryPercent();
            lowest = std::min(lowest, used);
            highest = std::max(highest, used);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    program.start(script);
    int exitCode = -1;
    // A program that ended early is not waited for.
    const bool slept = test::waitUntil(
        [&] {
            return (fs::exists(marker) && fs::exists(path("first"))) || (exitCode = program.waitForExit(0)) >= 0;
        },
        std::chrono::seconds(300));
    if (slept && exitCode < 0) server->dropConnections();
    release("dropped");
    if (exitCode < 0) exitCode = program.waitForExit(180000);
    sampling = false;
    sampler.join();
    ASSERT_EQ(exitCode, 0) << log();
    ASSERT_TRUE(slept && fs::exists(marker)) << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;

    // The shipped folders, each with its source record (sorted keys, two-space indent, no final newline) and no
    // manifest cache anywhere.
    for (const char* id : {"cpu", "disk", "logtail", "memory", "sysinfo"}) {
        SCOPED_TRACE(id);
        const fs::path folder = program.config() / "plugins" / id;
        ASSERT_TRUE(fs::exists(folder / "plugin.lua"));
        const std::string text = test::readFile(folder / "source.json");
        const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(record.is_object()) << text;
        EXPECT_EQ(text, record.dump(2));
        EXPECT_EQ(record.value("source_url", "?"), "");
        EXPECT_EQ(record.value("plugin_version", ""), "1.0.0");
    }
    for (const auto& entry : fs::recursive_directory_iterator(program.config() / "plugins"))
        EXPECT_NE(entry.path().filename(), ".manifest.json") << entry.path();

    // The memory segment against this machine's /proc/meminfo.
    const std::string values = test::readFile(path("values"));
    std::smatch found;
    ASSERT_TRUE(std::regex_search(values, found, std::regex(R"(MEM: (\d+)%)"))) << values;
    const double shown = std::stod(found[1]);
    EXPECT_GE(shown, lowest * 0.95 - 1) << values;  // the segment rounds to whole percent
    EXPECT_LE(shown, highest * 1.05 + 1) << values;
    EXPECT_TRUE(std::regex_search(values, std::regex(R"(CPU: \d+%)"))) << values;

    // "plugins.disabled" reached both panes.
    for (const char* pane : {"first", "second"}) {
        const std::string text = test::readFile(path(pane));
        EXPECT_NE(text.find("MEM: "), std::string::npos) << pane << ": " << text;
        EXPECT_EQ(text.find("CPU"), std::string::npos) << pane << ": " << text;
    }
    EXPECT_NE(l.find("PluginEngine: removed 'cpu' from pane"), std::string::npos) << l;
    EXPECT_NE(l.find("PluginEngine: adding 'sleeper' to pane"), std::string::npos) << l;
    EXPECT_GE(test::occurrences(l, "PluginEngine: deactivated plugins for pane"), 2u) << l;
    // Both panels are stored for the profile: the one from the start and the one the toast opened.
    const nlohmann::json stored = storedPanels(profileId);
    ASSERT_TRUE(stored.is_array()) << test::readFile(program.config() / "settings.json");
    EXPECT_NE(std::find(stored.begin(), stored.end(), "sysinfo"), stored.end()) << stored;
    EXPECT_NE(std::find(stored.begin(), stored.end(), "notifier"), stored.end()) << stored;

    // A restart restores both panels; their close buttons take them off and the stored state with them.
    nlohmann::json settings = settingsFile();
    settings["plugins.disabled"] = "cpu,logtail,sleeper";
    writeSettings(settings);
    std::string again = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\n";
    again += "waituntil 30000 drawn " + kernel + "\nwaituntil 30000 drawn notifier panel ready\n";
    again += "clickon Close panel\nwaitms 1000\nclickon Close panel\n";
    again += "waituntil 10000 not drawn notifier panel\nwaituntil 10000 not drawn " + kernel + "\n";
    again += "metrics\nquit\n";
    ASSERT_EQ(program.run(again), 0) << log();
    const std::string l2 = log().substr(l.size());  // the log file goes on from the first run's
    EXPECT_EQ(l2.find("gave up"), std::string::npos) << l2;
    EXPECT_TRUE(storedPanels(profileId).is_null()) << test::readFile(program.config() / "settings.json");
}

} // namespace
} // namespace ovrin
