// What hostile scripts do to the sandbox and the plug-in engine, in the terms a user sees: how long a call runs
// before the budget ends it (and with which error), how much the process's resident peak grows meanwhile, and, on
// the plug-in thread, how long a well-behaved plug-in beside it goes without an update. Every figure stands next to
// a plain `while true do end` measured in the same run.
//
//   - "any call" rows: each script's `run` (and `after`, when it has one) in a fresh sandbox, a screensaver's
//     frame, or a plugin.lua or screensaver.lua read by its loader, each row in a child process of its own so its
//     resident peak (VmHWM) starts clean; a child still running after the cut-off is killed and reported as such.
//   - "plug-in thread" rows: the real engine with one pane on a local sshd, the hostile plug-in beside one that
//     reads the server's clock each second. Also timed: how long activating the pane holds its caller (in the
//     program, the UI thread) for plug-ins whose top level spends its budget or waits on the server.
//
// Usage: HostileScriptsBench [cut-off seconds [row]]   (cut-off 60 s by default; a part of a row's name runs the
// rows whose names hold it alone, "calls" the any-call rows alone; OVRIN_BENCH_LOG=1 shows the engine's log; needs
// sshd as the tests do)

#include "app/CancelToken.h"
#include "app/EventBus.h"
#include "app/PanePluginViewData.h"
#include "app/PaneStatusBarData.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "bench/BenchSupport.h"
#include "bench/terminal/CatFixture.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/screensaver/CellGrid.h"
#include "plugins/runtime/screensaver/LuaScreensaverAnimator.h"
#include "plugins/runtime/screensaver/ScreensaverLoader.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ShellSshdTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/ResidentMemory.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;
using bench::Clock;
using namespace std::chrono_literals;

namespace {

using test::residentKiB;

// Error texts on one short line.
std::string shortText(std::string text, size_t max = 70) {
    for (char& c : text)
        if (c == '\n' || c == '\t') c = ' ';
    if (text.size() > max) text = text.substr(0, max) + "...";
    return text;
}

// Where a row's script runs: a call in a plug-in's sandbox, a screensaver's frame, or the top level of a plugin.lua
// or screensaver.lua read by its loader.
enum class Where { Call, Frame, PluginFile, ScreensaverFile };

struct CallRow {
    std::string label;
    std::string source;  // defines run() (a frame's body for Frame); `after`, when defined, is called next
    Where where = Where::Call;
};

const CallRow kCallRows[] = {
    {"while true do end (reference)", "function run() while true do end end"},
    {"string.rep('', math.maxinteger)", "function run() string.rep('', math.maxinteger) end"},
    {"table.move({}, 1, math.maxinteger, 1)", "function run() table.move({}, 1, math.maxinteger, 1) end"},
    {"table.insert through a huge __len",
     "function run() table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1, 0) end"},
    {"table.remove through a huge __len",
     "function run() table.remove(setmetatable({}, {__len = function() return math.maxinteger end}), 1) end"},
    {"looping __close through coroutine.wrap",
     "function run()\n"
     "  local f = coroutine.wrap(function()\n"
     "    local x <close> = setmetatable({}, {__close = function() while true do end end})\n"
     "    while true do end end)\n"
     "  f() end"},
    {"looping __close closed in a later call",
     "function run()\n"
     "  co = coroutine.create(function()\n"
     "    local x <close> = setmetatable({}, {__close = function() while true do end end})\n"
     "    while true do end end)\n"
     "  coroutine.resume(co) end\n"
     "function after() coroutine.close(co) end"},
    {"print(table.unpack(t)), 400 x one 1 MiB",
     "local s = ('x'):rep(1024 * 1024) t = {} for i = 1, 400 do t[i] = s end\n"
     "function run() while true do print(table.unpack(t)) end end"},
};

// One if ... elseif chain of `bytes` bytes: the shape whose parse grew with the square of its length.
std::string elseifChain(size_t bytes) {
    std::string source = "local x = 0\nif x == -1 then x = 1\n";
    for (int i = 0; source.size() < bytes; ++i) source += "elseif x == " + std::to_string(i) + " then x = 1\n";
    return source + "end\n";
}

std::vector<CallRow> callRows() {
    const std::string kManifest = "plugin = {id = 'chain', name = 'Chain', version = '1'}\n";
    const std::string weakChain =
        "local a, b = setmetatable({}, {__mode = 'k'}), setmetatable({}, {__mode = 'k'})\n"
        "local keys = {} for i = 1, 80000 do keys[i] = {} end\n"
        "for i = 1, 79999 do if i % 2 == 1 then a[keys[i]] = keys[i + 1] else b[keys[i]] = keys[i + 1] end end\n"
        "root, A, B = keys[1], a, b\n";
    std::vector<CallRow> rows(std::begin(kCallRows), std::end(kCallRows));
    const std::vector<CallRow> more = {
        {"find with a 4 MiB bracket class",
         "function run() string.find(('a'):rep(100000), '[' .. ('b'):rep(4 * 1024 * 1024) .. ']') end"},
        {"screensaver frame: find with a 3 MiB class",
         "string.find(('a'):rep(100000), '[' .. ('b'):rep(3 * 1024 * 1024) .. ']')", Where::Frame},
        {"gsub with %0 repeated 1 MiB times",
         "function run() string.gsub(('a'):rep(3000), '', ('%0'):rep(1024 * 1024)) end"},
        {"plugin.lua: 2.2 MB if ... elseif chain", elseifChain(2200 * 1000) + kManifest, Where::PluginFile},
        {"plugin.lua: 256 KiB if ... elseif chain", elseifChain(256 * 1024 - 200) + kManifest, Where::PluginFile},
        {"screensaver.lua: 1 MB if ... elseif chain",
         elseifChain(1000 * 1000) + "screensaver = {id = 'x'}\n", Where::ScreensaverFile},
        {"load of a 2.2 MB if ... elseif chain",
         "local parts, size = {'local x = 0 if x == -1 then x = 1\\n'}, 0\n"
         "for i = 0, math.maxinteger do\n"
         "  local line = 'elseif x == ' .. i .. ' then x = 1\\n'\n"
         "  parts[#parts + 1], size = line, size + #line\n"
         "  if size > 2200 * 1000 then break end\n"
         "end\n"
         "src = table.concat(parts) .. 'end\\n'\n"
         "function run() load(src) end"},
        {"two weak-keyed tables chained, allocating",
         weakChain + "function run() while true do local t = {} end end"},
        {"collectgarbage('setpause', 0), 12 MiB live",
         "keep = {} for i = 1, 12 * 1024 do keep[i] = ('x'):rep(1000) .. i end\n"
         "function run() collectgarbage('setpause', 0) while true do local t = {} end end"},
        {"a table whose __call is itself",
         "function run() local t = {} t.__call = t setmetatable(t, t) t() end"},
        {"pcall(string.pack, 'c8000000i', '', 'x')",
         "function run() while true do pcall(string.pack, 'c8000000i', '', 'x') end end"},
        {"screensaver frame: term:print of 3 MiB off the grid",
         "local s = ('x'):rep(3 * 1024 * 1024) while true do term:print(-1000000, 1, s) end", Where::Frame},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// In the child: loads the row, calls its functions, writes one line per call ("name ms peak-growth-KiB error").
[[noreturn]] void runCallRowChild(const CallRow& row, int out) {
    // print's lines go where the program's would, minus the disk: a logger that formats them and keeps the last
    // warning, the loaders' and the animator's error text.
    auto warnings = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1);
    warnings->set_level(spdlog::level::warn);
    warnings->set_pattern("%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("bench", warnings));
    const auto lastWarning = [&] {
        const auto lines = warnings->last_formatted();
        const std::string text = lines.empty() ? std::string() : lines.back();
        const size_t colon = text.rfind("': ");
        return colon == std::string::npos ? text : text.substr(colon + 3);
    };
    const fs::path folder = fs::temp_directory_path() / ("ovrin-hostile-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::string report;
    char line[256];
    const auto timed = [&](const char* name, const std::function<std::string()>& body) {
        test::resetPeakResident();
        const long before = residentKiB("VmRSS:");
        const auto start = Clock::now();
        const std::string error = body();
        const double ms = bench::secondsSince(start) * 1000;
        const long growth = residentKiB("VmHWM:") - before;
        std::snprintf(line, sizeof line, "%s %.0f %ld %s\n", name, ms, growth,
                      error.empty() ? "(returned)" : shortText(error).c_str());
        report += line;
    };
    if (row.where == Where::PluginFile || row.where == Where::ScreensaverFile) {
        const bool plugin = row.where == Where::PluginFile;
        std::ofstream(folder / (plugin ? "plugin.lua" : "screensaver.lua")) << row.source;
        timed("load", [&] {
            if (plugin) {
                PluginLoader loader(folder.parent_path().string());
                loader.loadPlugin(folder.string());
                return loader.failures().empty() ? std::string("(loaded)") : loader.failures().front().error;
            }
            ScreensaverMetadata metadata;
            const bool ok = ScreensaverLoader(folder.string(), std::string())
                                .load(folder.string(), (folder / "screensaver.lua").string(), metadata);
            return ok ? std::string("(loaded)") : lastWarning();
        });
    } else if (row.where == Where::Frame) {
        std::ofstream(folder / "screensaver.lua")
            << "screensaver = {id = 'hostile'}\nfunction init() end\nfunction frame(term)\n" << row.source << "\nend\n";
        ScreensaverMetadata metadata;
        metadata.id = metadata.name = "hostile";
        metadata.directory = folder.string();
        metadata.script = (folder / "screensaver.lua").string();
        screensaver::LuaScreensaverAnimator animator(metadata);
        screensaver::CellGrid grid;
        grid.resize(24, 80);
        animator.init(grid);
        timed("frame", [&] {
            animator.frame(grid, 1.0f / 15);
            return animator.loaded() ? std::string() : lastWarning();
        });
    } else {
        const fs::path file = folder / "run.lua";
        std::ofstream(file) << row.source;
        LuaSandbox sandbox;
        std::string error;
        if (!sandbox.load(file.string(), error)) report = "load 0 0 " + shortText(error) + "\n";
        for (const char* name : {"run", "after"}) {
            if (!report.empty() && report.rfind("load", 0) == 0) break;
            if (std::string(name) == "after" && row.source.find("function after") == std::string::npos) break;
            timed(name, [&] {
                error.clear();
                return sandbox.callFunction(name, {}, {}, error) ? std::string() : error;
            });
        }
    }
    fs::remove_all(folder);
    (void)!write(out, report.data(), report.size());
    _exit(0);
}

// Runs one row in a child; the child's report, or a note that it was still running at the cut-off.
std::string runCallRow(const CallRow& row, int cutoffSeconds) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "pipe failed\n";
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        runCallRowChild(row, pipeEnds[1]);
    }
    close(pipeEnds[1]);
    std::string report;
    const auto deadline = Clock::now() + std::chrono::seconds(cutoffSeconds);
    pollfd p{pipeEnds[0], POLLIN, 0};
    while (Clock::now() < deadline) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (poll(&p, 1, std::max(1, left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        report.append(buffer, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    // The child exits right after its report; past the cut-off it is still in a call.
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        report += "run still running after " + std::to_string(cutoffSeconds) + " s (killed)\n";
    }
    return report;
}

void printCallRows(int cutoffSeconds, const std::string& only) {
    std::printf("== any call: one fresh sandbox per row, each in its own process (wall ms of the call, resident "
                "peak growth over it)\n");
    std::printf("%-50s %-6s %9s %11s  %s\n", "script", "call", "ms", "peak MiB", "error");
    for (const CallRow& row : callRows()) {
        if (!only.empty() && row.label.find(only) == std::string::npos) continue;
        const std::string report = runCallRow(row, cutoffSeconds);
        size_t at = 0;
        bool first = true;
        while (at < report.size()) {
            const size_t end = report.find('\n', at);
            const std::string line = report.substr(at, end - at);
            at = end == std::string::npos ? report.size() : end + 1;
            char name[16] = "";
            double ms = 0;
            long kib = 0;
            int used = 0;
            if (std::sscanf(line.c_str(), "%15s %lf %ld %n", name, &ms, &kib, &used) >= 3) {
                std::printf("%-50s %-6s %9.0f %11.1f  %s\n", first ? row.label.c_str() : "", name, ms, kib / 1024.0,
                            line.c_str() + used);
            } else {
                std::printf("%-50s %s\n", first ? row.label.c_str() : "", line.c_str());
            }
            first = false;
        }
        std::fflush(stdout);
    }
}

// ---- the plug-in thread ----

const char* const kSteady =
    "plugin = {id = 'steady', name = 'Steady', version = '1', default_interval = 1, min_interval = 1, "
    "statusbar = true}\n"
    "function collect(ssh) return ssh:exec('date +%s%N') end\n"
    "function transform(text) return {now = text} end\n"
    "function render_statusbar(util, data) return {label = 'now', value = data.now} end\n";

struct EngineRow {
    const char* label;
    std::string manifest;  // after "id = 'hostile', name = 'Hostile', version = '1', "
    std::string code;
    int seconds;           // how long the row is watched
};

// The counter segment lets the bench read how often a plug-in ran.
const std::string kCountRuns = "function transform(text) return {n = text} end\n"
                               "function render_statusbar(util, data) return {label = 'runs', value = data.n} end\n";

std::vector<EngineRow> engineRows() {
    const std::string usual = "default_interval = 1, min_interval = 1, statusbar = true";
    return {
        {"while true do end in collect (reference)", usual, "function collect() while true do end end", 10},
        {"while true do ssh:exec('sleep 100', 120000) end", usual,
         "function collect(ssh) while true do ssh:exec('sleep 100', 120000) end end", 45},
        {"manifest default_interval = 0", "default_interval = 0, min_interval = 0, statusbar = true",
         "function collect() n = (n or 0) + 1 return tostring(n) end\n" + kCountRuns, 10},
        {"ssh:exec('cat /dev/zero >&2', 120000)", usual,
         "function collect(ssh) local out, err = ssh:exec('cat /dev/zero >&2', 120000) error(err, 0) end", 15},
        {"top level: while true do end", usual,
         "while true do end\nfunction collect() return 'x' end\n" + kCountRuns, 10},
        {"top level: ssh:exec('sleep 8')", usual,
         "if ssh then ssh:exec('sleep 8', 120000) end\nfunction collect() return 'x' end\n" + kCountRuns, 15},
    };
}

struct EngineFigures {
    double startMs = 0;       // the engine's start, which the program calls on its UI thread
    double activateMs = 0;    // activateForPane's hold on its caller
    double firstErrorMs = -1; // from activation to the hostile plug-in's first reported error
    std::string error;
    double steadyGapMs = 0;   // longest time the steady plug-in's value stood still (after its first value)
    std::string hostileSegment;
    double peakMiB = 0;
    double stopMs = 0;
};

EngineFigures runEngineRow(const test::SshdServer& server, const EngineRow& row) {
    test::TempDir config("ovrin-hostile-engine");
    test::ScopedEnv env("OVRIN_CONFIG_DIR", config.path().string());
    const fs::path plugins = config.path() / "plugins";
    fs::create_directories(plugins / "steady");
    fs::create_directories(plugins / "hostile");
    std::ofstream(plugins / "steady" / "plugin.lua") << kSteady;
    std::ofstream(plugins / "hostile" / "plugin.lua")
        << "plugin = {id = 'hostile', name = 'Hostile', version = '1', " << row.manifest << "}\n" << row.code;

    JumpHostChain chain;
    std::unique_ptr<SshChannel> shell;
    auto transport = test::startShellTransport(server, chain, shell);
    EventBus bus;
    SettingsManager settings{"", &bus};
    settings.addSection(makePluginsSettings());
    NotificationCenter center;
    PaneStatusBarData status;
    PanePluginViewData panel;
    PluginEngine::Options options;
    options.pluginsDir = plugins.string();
    options.databasePath = (config.path() / "plugins.db").string();
    auto engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
    ConnectionProfile profile = test::keyProfile(server, "bench");
    profile.id = 7;

    EngineFigures f;
    test::resetPeakResident();
    const long before = residentKiB("VmRSS:");
    const auto started = Clock::now();
    engine->start();
    f.startMs = bench::secondsSince(started) * 1000;
    const auto start = Clock::now();
    engine->activateForPane(1, profile.id, transport.get(), profile, &status, &panel);
    f.activateMs = bench::secondsSince(start) * 1000;

    auto segment = [&](const std::string& id) {
        for (const auto& s : status.copySegments())
            if (s.id == id && !s.pending) return s.value;
        return std::string();
    };
    std::string steady;
    Clock::time_point changed{};
    while (bench::secondsSince(start) < row.seconds) {
        // What the program's loop turn does: the registry read on its worker lands here, and the pane, activated
        // before it, gets its plug-ins then.
        engine->publishCompletions();
        const std::string now = segment("steady");
        const auto t = Clock::now();
        if (now != steady) {
            if (!steady.empty()) f.steadyGapMs = std::max(f.steadyGapMs, std::chrono::duration<double, std::milli>(t - changed).count());
            steady = now;
            changed = t;
        }
        if (f.firstErrorMs < 0) {
            for (const auto& r : engine->pluginStatus("hostile"))
                if (!r.lastError.empty()) {
                    f.firstErrorMs = bench::secondsSince(start) * 1000;
                    f.error = r.lastError;
                }
            for (const auto& failure : engine->loadFailures())
                if (failure.dirName == "hostile" && f.firstErrorMs < 0) {
                    f.firstErrorMs = bench::secondsSince(start) * 1000;
                    f.error = failure.error;
                }
        }
        std::this_thread::sleep_for(5ms);
    }
    if (!steady.empty())
        f.steadyGapMs = std::max(f.steadyGapMs, std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
    else
        f.steadyGapMs = row.seconds * 1000.0;
    f.hostileSegment = segment("hostile");
    f.peakMiB = (residentKiB("VmHWM:") - before) / 1024.0;
    const auto stopStart = Clock::now();
    engine->stop();
    f.stopMs = bench::secondsSince(stopStart) * 1000;
    engine.reset();
    transport.reset();
    shell.reset();
    chain.disconnectAll();
    return f;
}

void printEngineRows(const test::SshdServer& server, const std::string& only) {
    std::printf("\n== plug-in thread: the engine, one pane on a local sshd, beside a plug-in updating each second\n");
    std::printf("%-48s %8s %8s %9s %10s %9s %8s %7s  %s\n", "script", "start", "activate", "error at", "steady gap", "peak MiB",
                "stop ms", "segment", "error");
    for (const EngineRow& row : engineRows()) {
        if (std::string(row.label).find(only) == std::string::npos) continue;
        const EngineFigures f = runEngineRow(server, row);
        std::printf("%-48s %6.0fms %6.0fms %7.0fms %8.0fms %9.1f %8.0f %7s  %s\n", row.label, f.startMs, f.activateMs, f.firstErrorMs,
                    f.steadyGapMs, f.peakMiB, f.stopMs, f.hostileSegment.empty() ? "-" : f.hostileSegment.c_str(),
                    shortText(f.error).c_str());
        std::fflush(stdout);
    }
    std::printf("(error at: from activation to the first error reported, -1: none in the watched time; segment: the "
                "hostile plug-in's status-bar value at the end, for the counting one its runs; steady gap: longest stretch without a new value)\n");
}

} // namespace

int main(int argc, char** argv) {
    const int cutoff = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const std::string only = argc > 2 ? argv[2] : "";
    // The children fork before any thread of this process exists.
    printCallRows(cutoff, only == "calls" ? "" : only);
    const auto rows = engineRows();
    const auto matches = [&](const EngineRow& r) { return std::string(r.label).find(only) != std::string::npos; };
    if (only == "calls" || std::none_of(rows.begin(), rows.end(), matches)) return 0;
    test::ScopedHome home;
    auto server = catbench::startServer();
    if (!server) return 1;
    spdlog::set_level(std::getenv("OVRIN_BENCH_LOG") ? spdlog::level::debug : spdlog::level::off);
    printEngineRows(*server, only);
    return 0;
}
