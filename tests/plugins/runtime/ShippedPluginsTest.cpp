#include "plugins/runtime/LuaJson.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/UiBuilders.h"
#include "tests/plugins/runtime/PluginTestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/utsname.h>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path shippedDir() {
    // Without the variable the path is relative, so the tests then have to run from the source
    // root.
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    return fs::path(source ? source : ".") / "assets" / "plugins";
}

// ssh:exec on this machine: the shipped commands run through /bin/sh as they would on a host.
int localExec(lua_State* L) {
    // The scripts call `ssh:exec(...)`, so index 1 holds the `ssh` table and the command is
    // argument 2.
    const std::string command = luaL_checkstring(L, 2);
    std::string output;
    // Stays -1 when popen fails, so that case takes the same nil-plus-message path as a failing
    // command.
    int status = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        // pclose gives the raw wait status, not the exit code: a command that ends with `exit 1`
        // is reported as "exit status 256". Zero still means success.
        status = ::pclose(pipe);
    }
    if (status == 0) {
        lua_pushlstring(L, output.data(), output.size());
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, ("exit status " + std::to_string(status)).c_str());
    return 2;
}

// The host side of one shipped script: its hooks called as the runtime calls them. The store methods are stood in
// for by a metatable whose `range` and `latest_logs` answer `points` and `logs`.
constexpr const char* kHostHelpers = R"(
__util = {threshold_color = function(_, v, warn, crit)
    if v >= crit then return "red" elseif v >= warn then return "yellow" end
    return "green"
end}
__points, __logs, __asked = {}, {}, {}
function __attach(data)
    return setmetatable(data, {__index = {
        range = function(_, window, series) __asked[#__asked + 1] = window .. "/" .. tostring(series); return __points end,
        latest_logs = function(_, n) return __logs end,
    }})
end
)";

// One shipped script in its own sandbox. The hook methods push the arguments in the order the hook
// takes them, and the push callback returns how many it pushed. Each object starts with fresh
// script state, and calls on the same object share it.
class Shipped {
public:
    // The EXPECTs record a failure but let construction go on, so a script that does not load
    // shows up here first and again in each hook called later.
    explicit Shipped(const std::string& id) {
        std::string error;
        EXPECT_TRUE(sandbox_.load((shippedDir() / id / "plugin.lua").string(), error)) << error;
        writeFile(helpers_ / "host.lua", kHostHelpers);
        EXPECT_TRUE(sandbox_.load((helpers_ / "host.lua").string(), error)) << error;
        // Creating tables and setting globals can raise Lua errors, for example when memory runs
        // out. `protect` turns those into `error`, where an unprotected call would end in Lua's
        // panic handler.
        EXPECT_TRUE(sandbox_.protect(
            [](lua_State* L) {
                lua_newtable(L);
                lua_pushcfunction(L, localExec);
                lua_setfield(L, -2, "exec");
                lua_setglobal(L, "ssh");
            },
            error))
            << error;
    }

    // collect's text (or command), or "error: ..." when it failed.
    std::string collect(const json& cfg = json::object()) {
        std::string text;
        std::string error;
        const bool ok = sandbox_.callFunction(
            "collect",
            [&](lua_State* L) {
                lua_getglobal(L, "ssh");
                pushJson(L, cfg);
                return 2;
            },
            [&](lua_State* L) {
                // lua_tostring would also accept a number, so the type is checked first; a result
                // that is not a string leaves `text` empty.
                if (lua_type(L, -1) == LUA_TSTRING) text = lua_tostring(L, -1);
            },
            error);
        return ok ? text : "error: " + error;
    }

    // transform's result as JSON; a string {"error": ...} when it failed.
    json transform(const json& input, const json& cfg = json::object()) {
        json result;
        std::string error;
        const bool ok = sandbox_.callFunction(
            "transform",
            [&](lua_State* L) {
                pushJson(L, input);
                pushJson(L, cfg);
                return 2;
            },
            [&](lua_State* L) {
                // A failure can come from the call itself or from turning its result into JSON.
                // Both end up as an object with an "error" key, so tests read `["error"]` without
                // telling the two apart.
                const LuaJsonResult converted = luaToJson(L, -1, LuaJsonRules::Transform, kMaxTransformResultBytes);
                result = converted.text ? json::parse(*converted.text) : json{{"error", converted.error}};
            },
            error);
        return ok ? result : json{{"error", error}};
    }

    // With `store` false the data goes in as a plain table without `range` or `latest_logs`, which
    // shows how the script copes when there is no store.
    std::vector<widget::WidgetDesc> render(const json& data, const json& cfg = json::object(), bool store = true) {
        std::vector<widget::WidgetDesc> widgets;
        std::string error;
        EXPECT_TRUE(widget::callWithUi(
            sandbox_, "render", [&](lua_State* L) { return pushData(L, data, cfg, store); }, widgets, error))
            << error;
        return widgets;
    }

    // render_statusbar's table as JSON (null for nil).
    json statusbar(const json& data, const json& cfg = json::object()) {
        json result;
        std::string error;
        const bool ok = sandbox_.callFunction(
            "render_statusbar",
            [&](lua_State* L) {
                // `__util` comes before data and settings, so this hook gets three arguments: the
                // one pushed here plus the two that pushData reports.
                lua_getglobal(L, "__util");
                return 1 + pushData(L, data, cfg, true);
            },
            [&](lua_State* L) {
                const LuaJsonResult converted = luaToJson(L, -1, LuaJsonRules::Transform, 1 << 20);
                result = converted.text ? json::parse(*converted.text) : json{{"error", converted.error}};
            },
            error);
        EXPECT_TRUE(ok) << error;
        return result;
    }

    // Runs a Lua statement in the script's state (setting the stood-in store's answers).
    void run(const std::string& code) {
        writeFile(helpers_ / "run.lua", code);
        std::string error;
        EXPECT_TRUE(sandbox_.load((helpers_ / "run.lua").string(), error)) << error;
    }

    std::string global(const std::string& expression) { return evalText(sandbox_, helpers_, expression); }

private:
    // Leaves data and settings on the stack. With a store, `__attach` is pushed first and lua_call
    // replaces it and the table with the one table it returns, so the count is two either way.
    static int pushData(lua_State* L, const json& data, const json& cfg, bool store) {
        if (store) lua_getglobal(L, "__attach");
        pushJson(L, data);
        if (store) lua_call(L, 1, 1);
        pushJson(L, cfg);
        return 2;
    }

    // Declared before the sandbox, so the folder with the helper scripts is removed after the Lua
    // state is closed.
    TempDir helpers_;
    LuaSandbox sandbox_;
};

// std::get throws when the widget is of another kind, so the tests assert `kinds` before they use
// this.
template <class T>
const T& as(const widget::WidgetDesc& desc) {
    return std::get<T>(desc.kind);
}

// Looks at the top level alone; the children of a Row need a second call.
std::vector<size_t> kinds(const std::vector<widget::WidgetDesc>& widgets) {
    std::vector<size_t> result;
    for (const auto& w : widgets) result.push_back(w.kindNumber());
    return result;
}

// The values kindNumber() gives for these widget kinds. They are written out here, so renumbering
// the kinds means changing them too.
constexpr size_t kLineGraph = 0, kGauge = 3, kStatRow = 2, kTable = 5, kLogViewer = 6, kBarChart = 7, kText = 9,
                 kRow = 12;

TEST(ShippedPlugins, AllLoadCompatibleWithTheirManifests) {
    TempDir user;
    PluginLoader loader(user.path().string(), shippedDir().string());
    const auto plugins = loader.loadAll();
    // Reported before the count is asserted, so a plug-in that fails to load is named with its
    // error instead of showing up just as a wrong total.
    for (const auto& f : loader.failures()) ADD_FAILURE() << f.dirName << ": " << f.error;
    std::map<std::string, PluginMetadata> byId;
    for (const auto& m : plugins) byId[m.id] = m;
    // The map is keyed by id, so two plug-ins with the same id would collapse into one entry and
    // miss the count.
    ASSERT_EQ(byId.size(), 5u);
    for (const auto& [id, m] : byId) {
        EXPECT_TRUE(m.compatible) << id;
        EXPECT_EQ(fs::path(m.script_path).parent_path().filename(), id) << "the folder is named after the id";
        EXPECT_FALSE(fs::exists(user / id / ".manifest.json"));
        std::ifstream in(user / id / "source.json");
        // A missing or empty source.json makes the parse throw, which fails the test at that
        // plug-in.
        const json record = json::parse(in);
        EXPECT_EQ(record["source_url"], "") << "never probed for updates";
        EXPECT_EQ(record["plugin_version"], m.version) << id;
    }
    EXPECT_EQ(byId["cpu"].data_type, "timeseries");
    EXPECT_TRUE(byId["cpu"].statusbar);
    EXPECT_TRUE(byId["memory"].statusbar);
    EXPECT_TRUE(byId["cpu"].has_render && byId["memory"].has_render && byId["disk"].has_render &&
                byId["sysinfo"].has_render && byId["logtail"].has_render);
    EXPECT_EQ(byId["logtail"].data_type, "log");
    EXPECT_TRUE(byId["logtail"].streaming);
    EXPECT_TRUE(byId["logtail"].default_disabled);
    ASSERT_EQ(byId["logtail"].settings.size(), 2u);
    EXPECT_EQ(byId["logtail"].settings[0].key, "mode");
    EXPECT_EQ(byId["logtail"].settings[0].default_value, "stream");
    EXPECT_EQ(byId["logtail"].settings[1].key, "path");
}

TEST(ShippedPlugins, SysinfoReadsUnameUptimeAndProcessors) {
    Shipped p("sysinfo");
    // 93784 seconds are 86400 (1d) + 7200 (2h) + 180 (3m) + 4; the fraction and the leftover
    // seconds are dropped. Below one minute the text is "0m", as the next check shows.
    EXPECT_EQ(p.transform("Linux 6.1.0-18-amd64\n93784.52 180000.10\n8\n"),
              json::parse(R"({"os":"Linux","kernel":"6.1.0-18-amd64","uptime_seconds":93784,"uptime":"1d 2h 3m",
                              "cpus":8})"));
    EXPECT_EQ(p.transform("Linux 5.4.0\n59.9 1.0\n2\n")["uptime"], "0m");
    EXPECT_EQ(p.transform("")["error"], "unexpected uname output");

    // The command on this machine gives its own kernel release.
    utsname host{};
    ASSERT_EQ(::uname(&host), 0);
    const json live = p.transform(p.collect());
    EXPECT_EQ(live["kernel"], host.release);
    EXPECT_GT(live["cpus"].get<int>(), 0);

    // Real data gives the cards and a text, and an empty table gives the text alone, so render has
    // to cope with being called before there is any data.
    const auto widgets = p.render(live);
    ASSERT_EQ(kinds(widgets), (std::vector<size_t>{kStatRow, kText}));
    EXPECT_EQ(as<widget::StatRow>(widgets[0]).cards[0].value, host.release);
    EXPECT_EQ(kinds(p.render(json::object())), std::vector<size_t>{kText});
}

// The script keeps the last counters between transforms, so each reading below is judged against
// the one before it. Reordering these calls changes the expected numbers.
TEST(ShippedPlugins, CpuTurnsCounterDeltasIntoSamples) {
    // The first reading sums to 95000 ticks. Idle (80000) and iowait (1000) are not load, so usage
    // is 14000/95000 = 14.7. User includes nice, 10500/95000 = 11.1, and system includes softirq,
    // 3500/95000 = 3.7.
    Shipped p("cpu");
    // The first reading has no predecessor: the share since boot.
    EXPECT_EQ(p.transform("cpu  10000 500 3000 80000 1000 0 500 0 0 0\ncpu0 1 2 3 4\n"),
              json::parse(R"({"usage":14.7,"user":11.1,"system":3.7,"iowait":1.1,
                              "_ts":[{"series":"cpu","value":14.7,"unit":"%"}]})"));
    // The differences are user 600, system 200, idle 800, iowait 200 and softirq 200, 2000 in
    // total. That makes usage 1000/2000 = 50, user 30, system 400/2000 = 20 and iowait 10.
    EXPECT_EQ(p.transform("cpu  10600 500 3200 80800 1200 0 700 0 0 0\n"),
              json::parse(R"({"usage":50.0,"user":30.0,"system":20.0,"iowait":10.0,
                              "_ts":[{"series":"cpu","value":50.0,"unit":"%"}]})"));
    // Counters that went back (a restarted host) start over instead of going negative.
    EXPECT_EQ(p.transform("cpu  100 0 100 800 0 0 0 0 0 0\n")["usage"], 20.0);
    // An unchanged reading is no load, not a division by zero.
    EXPECT_EQ(p.transform("cpu  100 0 100 800 0 0 0 0 0 0\n")["usage"], 0.0);
    EXPECT_EQ(p.transform("intr 1 2 3\n")["error"], "no cpu line in /proc/stat");
    // The live figure depends on the machine, so just its presence is checked.
    const json live = p.transform(p.collect());
    ASSERT_TRUE(live.contains("usage")) << live.dump();

    // These two points feed both the sparkline in the status bar's tooltip and the graph that
    // render draws further down.
    p.run("__points = {{t = 1, v = 20}, {t = 2, v = 80}}");
    const json data = json::parse(R"({"usage":75.0,"user":50.0,"system":20.0,"iowait":5.0})");
    const json segment = p.statusbar(data);
    EXPECT_EQ(segment["label"], "CPU");
    EXPECT_EQ(segment["value"], "75%");
    EXPECT_EQ(segment["color"], "yellow");
    EXPECT_EQ(segment["tooltip"]["sparkline"]["values"], json::parse("[20, 80]"));
    EXPECT_EQ(segment["tooltip"]["stats"][2], json::parse(R"({"label":"I/O wait","value":"5.0%"})"));
    // 75 is yellow with the script's default thresholds; a warn limit of 80 puts the same value
    // below it, hence green.
    EXPECT_EQ(p.statusbar(data, {{"warn", 80}, {"crit", 95}})["color"], "green") << "thresholds from the settings";
    EXPECT_EQ(p.statusbar(json::object())["value"], "—");

    const auto widgets = p.render(data);
    ASSERT_EQ(kinds(widgets), (std::vector<size_t>{kStatRow, kLineGraph}));
    const auto& graph = as<widget::LineGraph>(widgets[1]);
    ASSERT_EQ(graph.series.size(), 1u);
    ASSERT_EQ(graph.series[0].data.size(), 2u);
    EXPECT_EQ(graph.series[0].data[1].v, 80);
    // The series asked for has to be the name transform stores its samples under in `_ts`, here
    // "cpu", or the graph would stay empty.
    EXPECT_EQ(p.global("__asked[#__asked]"), "1h/cpu");
    EXPECT_EQ(kinds(p.render(data, json::object(), false)), (std::vector<size_t>{kStatRow, kLineGraph}))
        << "no store: an empty graph, not an error";
}

TEST(ShippedPlugins, MemoryReadsMeminfo) {
    Shipped p("memory");
    // Used is total minus available, 8048576 - 2012144 = 6036432, which is 75%. Swap is 2097152 -
    // 1572864 = 524288, or 25%. SwapCached stands after Cached with the value 0, so a loose match
    // on "Cached" would spoil the sum in the old-kernel case.
    const std::string meminfo = "MemTotal:        8048576 kB\nMemFree:          512000 kB\n"
                                "MemAvailable:    2012144 kB\nBuffers:          102400 kB\nCached:          1536000 kB\n"
                                "SwapCached:            0 kB\nActive(anon):     123456 kB\nSwapTotal:       2097152 kB\n"
                                "SwapFree:        1572864 kB\nHugepagesize:       2048 kB\n";
    const json data = p.transform(meminfo);
    EXPECT_EQ(data, json::parse(R"({"total_kb":8048576,"available_kb":2012144,"used_kb":6036432,"used_percent":75.0,
                                    "swap_total_kb":2097152,"swap_used_kb":524288,"swap_percent":25.0})"));
    // Without MemAvailable (old kernels) the caches count as available.
    std::string old = meminfo;
    // Cuts exactly the MemAvailable line, from its name up to the start of the Buffers line. Free,
    // buffers and cached then add up to 2150400.
    old.erase(old.find("MemAvailable"), old.find("Buffers") - old.find("MemAvailable"));
    EXPECT_EQ(p.transform(old)["available_kb"], 512000 + 102400 + 1536000);
    EXPECT_EQ(p.transform("SwapTotal: 0 kB\n")["error"], "no MemTotal in /proc/meminfo");
    EXPECT_GT(p.transform(p.collect())["total_kb"].get<int64_t>(), 0);

    const json segment = p.statusbar(data);
    EXPECT_EQ(segment["label"], "MEM");
    EXPECT_EQ(segment["value"], "75%");
    EXPECT_EQ(segment["color"], "green");
    // The kB figures are divided by 1048576: 6036432 gives 5.8 and 8048576 gives 7.7.
    EXPECT_EQ(segment["tooltip"]["stats"][0]["value"], "5.8 GiB of 7.7 GiB");
    EXPECT_EQ(p.statusbar(data, {{"warn", 70}, {"crit", 90}})["color"], "yellow");

    const auto widgets = p.render(data);
    ASSERT_EQ(kinds(widgets), (std::vector<size_t>{kRow, kStatRow}));
    const auto& gauges = as<widget::Row>(widgets[0]).children;
    // The Row's children are checked separately, because `kinds` does not descend into it.
    ASSERT_EQ(kinds(gauges), (std::vector<size_t>{kGauge, kGauge}));
    EXPECT_EQ(as<widget::Gauge>(gauges[0]).value, 75.0);
    EXPECT_EQ(as<widget::Gauge>(gauges[1]).label, "Swap");
}

TEST(ShippedPlugins, DiskKeepsRealFileSystemsFromDf) {
    Shipped p("disk");
    // udev and tmpfs have no device path and /dev/loop3 is a loop device, so these are dropped.
    // /dev/sdc1 has to stay although its mount point /devices begins with "/dev", and "/srv/data
    // files" shows that a mount point may contain a space.
    const json data = p.transform("Filesystem     1024-blocks      Used Available Capacity Mounted on\n"
                                  "udev               4001234         0   4001234       0% /dev\n"
                                  "tmpfs               804000      1500    802500       1% /run\n"
                                  "/dev/sda1        102687672  41234568  56194876      43% /\n"
                                  "/dev/sdb1        961301832 913236741  48065091      96% /srv/data files\n"
                                  "/dev/loop3           56832     56832         0     100% /snap/core/123\n"
                                  "/dev/sdc1             1000       100       900      10% /devices\n");
    EXPECT_EQ(data, json::parse(R"({"filesystems":[
        {"filesystem":"/dev/sda1","mount":"/","size_kb":102687672,"used_kb":41234568,"available_kb":56194876,
         "used_percent":43},
        {"filesystem":"/dev/sdb1","mount":"/srv/data files","size_kb":961301832,"used_kb":913236741,
         "available_kb":48065091,"used_percent":96},
        {"filesystem":"/dev/sdc1","mount":"/devices","size_kb":1000,"used_kb":100,"available_kb":900,
         "used_percent":10}]})"));
    EXPECT_EQ(p.transform("Filesystem 1024-blocks Used Available Capacity Mounted on\n")["error"],
              "df -P listed no file system");

    const auto widgets = p.render(data);
    ASSERT_EQ(kinds(widgets), (std::vector<size_t>{kBarChart, kTable}));
    const auto& table = as<widget::Table>(widgets[1]);
    ASSERT_EQ(table.rows.size(), 3u);
    // Rows keep the order of df, so index 1 is /srv/data files. Its size is 961301832 / 1048576 =
    // 916.8 GiB, and used and available are converted the same way.
    EXPECT_EQ(table.rows[1], (std::vector<std::string>{"/srv/data files", "/dev/sdb1", "916.8 GiB", "870.9 GiB",
                                                        "45.8 GiB", "96%"}));
    EXPECT_EQ(as<widget::BarChart>(widgets[0]).bars[1].color, "red");
}

TEST(ShippedPlugins, LogtailQuotesItsPathAndStoresNewLines) {
    Shipped p("logtail");
    TempDir dir;
    // A file name that would run a command, or pass an option to tail, if it reached the shell unquoted.
    const std::string hostile = "-n 1 it's $(touch shipped-plugin-ran)";
    writeFile(dir / hostile, "one\ntwo\nthree\n");
    const std::string path = (dir / hostile).string();

    // In stream mode collect returns the command as text and runs nothing. An apostrophe in the
    // path closes the quoted part, adds an escaped quote and opens a new part: `b's` becomes
    // `b'\''s`.
    EXPECT_EQ(p.collect({{"mode", "stream"}, {"path", "/var/log/a b's"}}), "tail -F -n 0 -- '/var/log/a b'\\''s'");
    // Poll mode goes through localExec and a real shell, so getting the file's content back proves
    // that the path arrived as one argument.
    EXPECT_EQ(p.collect({{"mode", "poll"}, {"path", path}}), "one\ntwo\nthree\n");
    EXPECT_EQ(p.collect({{"mode", 1}, {"path", path}}), "one\ntwo\nthree\n") << "a mode that is not text polls";
    EXPECT_FALSE(fs::exists("shipped-plugin-ran")) << "the command ran in the working folder";
    EXPECT_EQ(p.collect({{"mode", "stream"}, {"path", "/x\nrm -rf ~"}}),
              "error: the log path may not contain line breaks");
    EXPECT_EQ(p.collect({{"mode", "stream"}}), "tail -F -n 0 -- '/var/log/syslog'");

    const json cfg = {{"mode", "stream"}, {"path", "/var/log/syslog"}};
    // Streaming hands over an array of lines, where polling hands over one string. The level comes
    // from words in the line whatever their case, falling back to "info", and the trailing
    // carriage return is removed from the message.
    const json streamed = p.transform(json::array({"kernel: I/O error on sda", "WARNING low space", "all fine\r"}), cfg);
    EXPECT_EQ(streamed, json::parse(R"({"path":"/var/log/syslog","new_lines":3,"_logs":[
        {"level":"error","message":"kernel: I/O error on sda","source":"/var/log/syslog"},
        {"level":"warning","message":"WARNING low space","source":"/var/log/syslog"},
        {"level":"info","message":"all fine","source":"/var/log/syslog"}]})"));
    // Polling reads the last lines each time: only those after the newest stored line are new.
    EXPECT_EQ(p.transform("a\nb\nc\n", {{"mode", "poll"}})["new_lines"], 3);
    // After "a b c" the newest known line is c, so of "b c d" just d counts. transform is given no
    // store here, so the script itself has to remember c between the two calls.
    const json next = p.transform("b\nc\nd\n", {{"mode", "poll"}});
    ASSERT_EQ(next["new_lines"], 1);
    EXPECT_EQ(next["_logs"][0]["message"], "d");

    p.run("__logs = {{t = 2, level = 'info', message = 'newer', source = ''},"
          " {t = 1, level = 'error', message = 'older', source = ''}}");
    const auto widgets = p.render(json::object(), cfg);
    ASSERT_EQ(kinds(widgets), std::vector<size_t>{kLogViewer});
    const auto& viewer = as<widget::LogViewer>(widgets[0]);
    ASSERT_EQ(viewer.entries.size(), 2u);
    EXPECT_EQ(viewer.entries[0].message, "older") << "oldest first";
    EXPECT_EQ(viewer.title, "/var/log/syslog");
    EXPECT_EQ(kinds(p.render(streamed, cfg, false)), std::vector<size_t>{kLogViewer});
}

} // namespace
} // namespace ovrin::test
