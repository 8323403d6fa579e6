// What the plug-ins cost an idle program: 1, 4 and 16 terminal panes on a local sshd with the shipped plug-ins
// running, next to the same panes with "plugins.enabled" false, in one run and interleaved. Counted over `seconds`
// once every pane is connected and the first collections are done:
//   - the process's CPU (all threads) and the "ovrin-plugins" thread's alone (/proc/PID/task/*/stat);
//   - "main.loop.wakeups" and "plugins.sched.wakeups" per second (the program's "metrics" lines);
//   - the scheduler's passes next to the collections due in that time (the shipped intervals: cpu 5 s, memory 10 s,
//     disk 60 s, system 300 s; the log tail is off by default), and the main-loop wakes the plug-ins add.
// Medians over `runs`; the enabled figures as ratios to the disabled ones.
//
// Usage: PluginsIdleBench [seconds] [runs]   (needs a display: DISPLAY=:N under Xvfb; build ovrin first)

#include "bench/BenchSupport.h"
#include "bench/terminal/CatFixture.h"
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

using bench::Clock;

// Collections of the shipped plug-ins due per pane and second.
constexpr double kDueRunsPerPaneSecond = 1.0 / 5 + 1.0 / 10 + 1.0 / 60 + 1.0 / 300;
constexpr int kSettleMs = 5000;  // after the last pane connected: the first runs are spread over 2 s

// CPU seconds of the process's threads named `comm`.
double threadCpuSeconds(pid_t pid, const std::string& comm) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if (!std::getline(in, name) || name != comm) continue;
        // The task's stat has the process's layout; processCpuSeconds reads fields 14 and 15 of it.
        std::ifstream stat(task.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string f;
        double ticks = 0;
        for (int i = 3; fields >> f; ++i) {
            if (i == 14 || i == 15) ticks += std::atof(f.c_str());
            if (i == 15) break;
        }
        total += ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return total;
}

struct Figures {
    double cpuPercent = 0;       // process CPU, % of one core
    double threadCpuPercent = 0; // the plug-in scheduler thread's
    double loopWakeups = 0;      // per second
    double schedWakeups = 0;     // per second
};

std::optional<Figures> measure(const test::SshdServer& server, const fs::path& work, int panes, bool enabled,
                               int seconds) {
    const std::string name = std::to_string(panes) + (enabled ? "-on" : "-off");
    const fs::path home = work / (name + "-home");
    fs::create_directories(home / ".ssh");
    test::ProgramUnderTest program(work / name, home);
    fs::create_directories(program.config());
    test::writeFile(program.config() / "settings.json",
                    std::string(R"({"plugins.enabled": )") + (enabled ? "true" : "false") + "}");
    {
        ConnectionDb db((program.config() / "connections.db").string());
        db.createProfile(test::keyProfile(server, "bench"));
    }
    std::string script = "wait 5\n";
    for (int i = 0; i < panes; ++i)
        script += "move 120 196\nclick 120 196\nclick 120 196\nwaitms 300\nwaituntil 60000 connected\n";
    script += "waitms " + std::to_string(kSettleMs) + "\nmetrics\nwaitms " + std::to_string(seconds * 1000) +
              "\nmetrics\nwaitms 1000\nquit\n";
    program.start(script);
    if (!program.waitForLog("Metrics now: ", 60000 * panes + 60000)) {
        std::fprintf(stderr, "%s: the panes did not come up; see %s\n", name.c_str(),
                     (program.config() / "logs" / "ovrin.log").c_str());
        program.stop();
        return std::nullopt;
    }
    const pid_t pid = program.pid();
    const double cpu0 = bench::processCpuSeconds(pid), thread0 = threadCpuSeconds(pid, "ovrin-plugins");
    const auto start = Clock::now();
    const auto first = test::loggedMetrics(program.log(), "Metrics now: ");
    if (!program.waitForLog("Metrics now: ", seconds * 1000 + 30000, 2)) {
        program.stop();
        return std::nullopt;
    }
    const double cpu1 = bench::processCpuSeconds(pid), thread1 = threadCpuSeconds(pid, "ovrin-plugins");
    const double wall = bench::secondsSince(start);
    const auto second = test::loggedMetrics(program.log(), "Metrics now: ");
    const std::string log = program.log();
    program.waitForExit(30000);
    if (log.find("gave up") != std::string::npos) std::fprintf(stderr, "%s: a script wait gave up\n", name.c_str());
    auto perSecond = [&](const char* counter) {
        const double a = first.count(counter) ? first.at(counter) : 0;
        const double b = second.count(counter) ? second.at(counter) : 0;
        return (b - a) / seconds;
    };
    Figures f;
    f.cpuPercent = 100 * (cpu1 - cpu0) / wall;
    f.threadCpuPercent = 100 * (thread1 - thread0) / wall;
    f.loopWakeups = perSecond("main.loop.wakeups");
    f.schedWakeups = perSecond("plugins.sched.wakeups");
    return f;
}

std::string ratio(double on, double off) {
    if (off <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", on / off);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "PluginsIdleBench needs a display (DISPLAY=:N under Xvfb)\n");
        return 1;
    }
    unsetenv("OVRIN_UITEST");
    test::ScopedEnv bin("OVRIN_BINARY_DIR", OVRIN_BENCH_BINARY_DIR);
    test::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    auto server = catbench::startServer();
    if (!server) return 1;
    test::TempDir dir("ovrin-plugins-idle");

    const int paneCounts[] = {1, 4, 16};
    // [pane count][enabled] -> one Figures per run
    std::map<int, std::vector<Figures>> on, off;
    for (int run = 0; run < runs; ++run) {
        for (const int panes : paneCounts) {
            // Interleaved, so a change of the machine's load between runs falls on both.
            const fs::path work = dir.path() / ("run" + std::to_string(run));
            if (auto f = measure(*server, work, panes, true, seconds)) on[panes].push_back(*f);
            if (auto f = measure(*server, work, panes, false, seconds)) off[panes].push_back(*f);
        }
    }

    auto med = [](const std::vector<Figures>& v, double Figures::*field) {
        std::vector<double> values;
        for (const Figures& f : v) values.push_back(f.*field);
        return values.empty() ? 0.0 : bench::median(values);
    };
    std::printf("PluginsIdleBench: %d s counted per program, %d run(s), medians; shipped plug-ins, local sshd\n",
                seconds, runs);
    std::printf("%5s %-4s %8s %10s %12s %12s %10s\n", "panes", "", "CPU %", "thread %", "loop wake/s", "sched wake/s",
                "due runs/s");
    for (const int panes : paneCounts) {
        for (const bool enabled : {true, false}) {
            const auto& v = enabled ? on[panes] : off[panes];
            std::printf("%5d %-4s %8.2f %10.3f %12.2f %12.3f %10.3f\n", panes, enabled ? "on" : "off",
                        med(v, &Figures::cpuPercent), med(v, &Figures::threadCpuPercent),
                        med(v, &Figures::loopWakeups), med(v, &Figures::schedWakeups),
                        enabled ? panes * kDueRunsPerPaneSecond : 0.0);
        }
    }
    std::printf("\nratios, plug-ins on over off (and passes over due runs):\n");
    std::printf("%5s %10s %14s %18s %22s\n", "panes", "CPU", "loop wakes", "sched passes/due", "extra loop wakes/pass");
    for (const int panes : paneCounts) {
        const double cpuOn = med(on[panes], &Figures::cpuPercent), cpuOff = med(off[panes], &Figures::cpuPercent);
        const double loopOn = med(on[panes], &Figures::loopWakeups), loopOff = med(off[panes], &Figures::loopWakeups);
        const double sched = med(on[panes], &Figures::schedWakeups);
        char extra[32] = "-";
        if (sched > 0) std::snprintf(extra, sizeof extra, "%.2f", (loopOn - loopOff) / sched);
        std::printf("%5d %10s %14s %18s %22s\n", panes, ratio(cpuOn, cpuOff).c_str(), ratio(loopOn, loopOff).c_str(),
                    ratio(sched, panes * kDueRunsPerPaneSecond).c_str(), extra);
    }
    return 0;
}
