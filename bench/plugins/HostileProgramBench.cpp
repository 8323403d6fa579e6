// What hostile screensavers and plug-ins do to the running program, beside a well-behaved one measured in the same
// run: exec to the first presented frame (the "First frame presented" line's time), the longest gap between two
// drawings of the screen while a screensaver runs (XDamage on the root window), the time from a real mouse move
// (xdotool, through the X server) to the screensaver's "dismissed by user input" line, the longest stall of the
// main loop while a UI-test script asks for a "metrics" line every 100 ms (a frozen loop logs none), the peak
// resident size (VmHWM) and how long a termination signal takes to end the program.
//
// Usage: HostileProgramBench [runs [row]]   (3 runs a row by default, medians; a row given by a part of its name
// runs alone; needs a display: DISPLAY=:N under Xvfb, xdotool and sshd; build ovrin first)

#include "bench/BenchSupport.h"
#include "bench/terminal/CatFixture.h"
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/TempDir.h"
#include "tests/support/ResidentMemory.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;
using bench::Clock;
using SysClock = std::chrono::system_clock;

namespace {

// Every drawing on the screen, timed, on a thread of its own.
class DamageClock {
public:
    DamageClock() : thread_([this] { watch(); }) {}
    ~DamageClock() {
        stop_ = true;
        thread_.join();
    }
    // The longest stretch without a drawing between a and b.
    double longestGapMs(Clock::time_point a, Clock::time_point b) {
        std::lock_guard lock(mutex_);
        Clock::time_point last = a;
        double longest = 0;
        for (const auto t : times_) {
            if (t < a || t > b) continue;
            longest = std::max(longest, std::chrono::duration<double, std::milli>(t - last).count());
            last = t;
        }
        return std::max(longest, std::chrono::duration<double, std::milli>(b - last).count());
    }

private:
    void watch() {
        Display* d = XOpenDisplay(nullptr);
        int event = 0, error = 0;
        if (!d || !XDamageQueryExtension(d, &event, &error)) return;
        const Damage damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportRawRectangles);
        XSync(d, False);
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        while (!stop_) {
            if (!XPending(d)) {
                poll(&p, 1, 20);
                continue;
            }
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != event + XDamageNotify) continue;
            std::lock_guard lock(mutex_);
            times_.push_back(Clock::now());
        }
        XDamageDestroy(d, damage);
        XCloseDisplay(d);
    }

    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The wall-clock time of a log line "[YYYY-mm-dd HH:MM:SS.mmm] ..." (local time).
SysClock::time_point lineTime(const std::string& line) {
    std::tm tm{};
    int ms = 0;
    if (line.size() < 25 || !strptime(line.c_str() + 1, "%Y-%m-%d %H:%M:%S", &tm)) return {};
    ms = std::atoi(line.c_str() + 21);
    tm.tm_isdst = -1;
    return SysClock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

// The log lines holding `text`, in order.
std::vector<std::string> linesWith(const std::string& log, const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

double msBetween(SysClock::time_point a, SysClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double peakMiB(pid_t pid) { return static_cast<double>(test::residentKiB("VmHWM:", pid)) / 1024.0; }

// Ends the program with a termination signal; ms until it exited (-1: not within 10 s, then killed).
double quitMs(test::ProgramUnderTest& program) {
    const auto start = Clock::now();
    kill(program.pid(), SIGTERM);
    const int status = program.waitForExit(10000);
    const double ms = bench::secondsSince(start) * 1000;
    if (status == -1) {
        program.stop();
        return -1;
    }
    return ms;
}

struct Row {
    std::string label;
    double firstFrameMs = -1, frameGapMs = -1, dismissMs = -1, loopStallMs = -1, peak = 0, quit = -1;
    std::string note;
};

void printRow(const Row& r) {
    auto cell = [](double v) {
        char text[32];
        if (v < 0) return std::string("-");
        std::snprintf(text, sizeof text, "%.0f", v);
        return std::string(text);
    };
    std::printf("%-46s %10s %10s %10s %10s %9.0f %8s  %s\n", r.label.c_str(), cell(r.firstFrameMs).c_str(),
                cell(r.frameGapMs).c_str(), cell(r.dismissMs).c_str(), cell(r.loopStallMs).c_str(), r.peak,
                cell(r.quit).c_str(), r.note.c_str());
    std::fflush(stdout);
}

// Each figure's median over the runs (a figure a run could not take counts as missing); the first run's note.
Row medianRow(const std::vector<Row>& rows) {
    Row out = rows.front();
    for (double Row::*field : {&Row::firstFrameMs, &Row::frameGapMs, &Row::dismissMs, &Row::loopStallMs, &Row::peak,
                               &Row::quit}) {
        std::vector<double> values;
        for (const Row& r : rows)
            if (r.*field >= 0) values.push_back(r.*field);
        out.*field = values.size() == rows.size() ? bench::median(values) : -1;
    }
    if (rows.size() > 1) out.note = "median of " + std::to_string(rows.size()) + "; " + out.note;
    return out;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// ---- screensavers ----

struct Saver {
    const char* label;
    std::string id;
    std::string source;   // empty: a FIFO named screensaver.lua
    bool runs;            // the idle timer starts it (else only the start is measured)
};

const std::string kDraw = "n = (n or 0) + 1 term:clear({bg = n % 2 == 0 and '#102030' or '#302010'})\n";

std::vector<Saver> savers() {
    return {
        {"normal screensaver (reference)", "plain",
         "screensaver = { id = 'plain', name = 'Plain', fps = 30 }\nfunction init() end\nfunction frame(term)\n" +
             kDraw + "end\n",
         true},
        {"frame looping table.sort over 50,000 numbers", "sorter",
         "screensaver = { id = 'sorter', name = 'Sorter', fps = 30 }\n"
         "local t = {} for i = 1, 50000 do t[i] = (i * 7919) % 50000 end\nfunction init() end\nfunction frame(term)\n" +
             kDraw + "  while true do table.sort(t) table.sort(t, function(a, b) return a > b end) end\nend\n",
         true},
        {"heavy legal screensaver (2 M-step loop a frame)", "heavy",
         "screensaver = { id = 'heavy', name = 'Heavy', fps = 60 }\nfunction init() end\nfunction frame(term)\n"
         "  local x = 0 for i = 1, 2000000 do x = x + i end\n" + kDraw + "end\n",
         true},
        {"settings with __len = maxinteger", "len",
         "screensaver = { id = 'len', name = 'Len', settings = setmetatable({}, {\n"
         "  __len = function() return math.maxinteger end }) }\nfunction init() end function frame() end\n",
         false},
        {"1,000 refs to an entry with a 1 MiB description", "refs",
         "local e = { key = 'k', type = 'string', description = string.rep('d', 1024 * 1024) }\n"
         "local list = {} for i = 1, 1000 do list[i] = e end\n"
         "screensaver = { id = 'refs', name = 'Refs', settings = list }\nfunction init() end function frame() end\n",
         false},
        {"a FIFO named screensaver.lua", "fifo", "", false},
    };
}

Row measureSaver(const fs::path& work, const Saver& saver) {
    Row row;
    row.label = saver.label;
    test::ProgramUnderTest program(work / saver.id);
    const fs::path file = program.config() / "screensavers" / saver.id / "screensaver.lua";
    fs::create_directories(file.parent_path());
    if (saver.source.empty()) mkfifo(file.c_str(), 0600);
    else writeFile(file, saver.source);
    writeFile(program.config() / "settings.json",
              std::string("{\"screensaver.idle_seconds\": ") + (saver.runs ? "2" : "0") +
                  ", \"screensaver.active_id\": \"" + saver.id + "\"}");
    DamageClock damage;
    const auto started = SysClock::now();
    program.start("wait 1\nwaitms 600000\n");
    if (program.waitForLog("First frame presented", 60000)) {
        row.firstFrameMs = msBetween(started, lineTime(linesWith(program.log(), "First frame presented")[0]));
    } else {
        row.note = "no first frame in 60 s";
    }
    if (saver.runs && program.waitForLog("activating after 2s of idle", 60000)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        row.frameGapMs = damage.longestGapMs(from, Clock::now());
        const auto moved = SysClock::now();
        std::system("xdotool mousemove 700 500 mousemove 720 520");
        if (program.waitForLog("dismissed by user input", 60000))
            row.dismissMs = msBetween(moved, lineTime(linesWith(program.log(), "dismissed by user input")[0]));
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    row.peak = peakMiB(program.pid());
    row.quit = quitMs(program);
    const std::string log = program.log();
    for (const char* why : {"is not a regular file", "instruction limit", "too many", "too long", "Memory limit"})
        if (log.find(why) != std::string::npos) row.note += std::string(row.note.empty() ? "" : "; ") + "log: " + why;
    return row;
}

// ---- plug-ins at a pane's connect ----

struct Plugin {
    const char* label;
    std::string id;
    std::string body;  // after the manifest line; empty: no extra plug-in
};

std::vector<Plugin> plugins() {
    return {
        {"shipped plug-ins only (reference)", "none", ""},
        {"top level spends its whole budget", "spinner", "if ssh then while true do end end\n"},
        {"top level calls ssh:exec('sleep 8') at connect", "napper", "if ssh then ssh:exec('sleep 8', 120000) end\n"},
        {"prints 4 x 1 MiB every 2 s", "printer",
         "local s = string.rep('p', 1024 * 1024)\n"
         "function collect(ssh, cfg) for i = 1, 4 do print(s) end return 'x' end\n"},
    };
}

Row measurePlugin(const test::SshdServer& server, const fs::path& work, const Plugin& plugin) {
    Row row;
    row.label = plugin.label;
    const fs::path home = work / (plugin.id + "-home");
    fs::create_directories(home / ".ssh");
    test::ProgramUnderTest program(work / plugin.id, home);
    fs::create_directories(program.config());
    writeFile(program.config() / "settings.json", R"({"plugins.enabled": true, "screensaver.idle_seconds": 0})");
    {
        ConnectionDb db((program.config() / "connections.db").string());
        db.createProfile(test::keyProfile(server, "bench"));
    }
    if (!plugin.body.empty()) {
        std::string source = "plugin = { id = '" + plugin.id + "', name = '" + plugin.id +
                             "', version = '1.0.0', api_version = '1', default_interval = 2, min_interval = 1 }\n" +
                             plugin.body;
        if (source.find("function collect") == std::string::npos)
            source += "function collect(ssh, cfg) return 'x' end\n";
        source += "function transform(text, cfg) return {} end\n";
        writeFile(program.config() / "plugins" / plugin.id / "plugin.lua", source);
    }
    // A metrics line every 100 ms from before the connect to 20 s after it.
    std::string script = "wait 3\n";
    for (int i = 0; i < 10; ++i) script += "metrics\nwaitms 100\n";
    script += "move 120 196\nclick 120 196\nclick 120 196\n";
    for (int i = 0; i < 200; ++i) script += "metrics\nwaitms 100\n";
    script += "metrics\nwaitms 600000\n";
    program.start(script);
    if (!program.waitForLog("Metrics now", 120000, 211)) row.note = "the metrics lines stopped; ";
    const std::vector<std::string> ticks = linesWith(program.log(), "Metrics now");
    double stall = 0;
    for (size_t i = 1; i < ticks.size(); ++i) stall = std::max(stall, msBetween(lineTime(ticks[i - 1]), lineTime(ticks[i])) - 100);
    row.loopStallMs = stall;
    row.peak = peakMiB(program.pid());
    row.quit = quitMs(program);
    const std::string log = program.log();
    if (!plugin.body.empty()) {
        const std::vector<std::string> named = linesWith(log, "Plugin " + plugin.id + ":");
        size_t longest = 0;
        for (const std::string& line : named) longest = std::max(longest, line.size());
        const std::vector<std::string> printed = linesWith(log, "[Lua] ");
        size_t longestPrinted = 0;
        for (const std::string& line : printed) longestPrinted = std::max(longestPrinted, line.size());
        row.note += std::to_string(named.size()) + " log lines name it (longest " + std::to_string(longest) +
                    " bytes), " + std::to_string(printed.size()) + " printed (longest " +
                    std::to_string(longestPrinted) + " bytes); ";
    }
    const size_t activated = log.find("PluginEngine: activated");
    if (activated == std::string::npos) row.note += "never activated";
    else row.note += log.substr(activated, log.find('\n', activated) - activated);
    return row;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "HostileProgramBench needs a display (DISPLAY=:N under Xvfb)\n");
        return 1;
    }
    unsetenv("OVRIN_UITEST");
    test::ScopedEnv bin("OVRIN_BINARY_DIR", OVRIN_BENCH_BINARY_DIR);
    test::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    test::TempDir dir("ovrin-hostile-program");
    std::printf("HostileProgramBench: one program per row under this display; ms unless named\n");
    std::printf("%-46s %10s %10s %10s %10s %9s %8s  %s\n", "script", "1st frame", "frame gap", "dismiss", "loop stall",
                "peak MiB", "quit", "note");
    int run = 0;
    const auto work = [&] { return dir.path() / ("run" + std::to_string(run++)); };
    for (const Saver& saver : savers()) {
        if (std::string(saver.label).find(only) == std::string::npos) continue;
        std::vector<Row> rows;
        for (int i = 0; i < runs; ++i) rows.push_back(measureSaver(work(), saver));
        printRow(medianRow(rows));
    }
    auto server = catbench::startServer();
    if (!server) return 1;
    for (const Plugin& plugin : plugins()) {
        if (std::string(plugin.label).find(only) == std::string::npos) continue;
        std::vector<Row> rows;
        for (int i = 0; i < runs; ++i) rows.push_back(measurePlugin(*server, work(), plugin));
        printRow(medianRow(rows));
    }
    return 0;
}
