// What the program costs on the desktop next to two common terminal programs, on the same X server in one run:
//   1. start to first mapped window — the X server's MapNotify for the first top-level window that is not
//      override-redirect, timed from just before the process is spawned (median of `runs`);
//   2. CPU seconds and voluntary context switches over `seconds` with one live SSH session to a local sshd, the
//      window shown and focused, nothing typed.
// The peers: xterm running the OpenSSH client (xterm and its ssh child are both counted, since our client is in
// our process), and PuTTY (its SSH is in-process too). PuTTY is started with -ssh to the local server for both
// figures, so it opens its terminal window rather than its configuration dialog.
//
// Cursor blinking by default, which matters because a blinking cursor wakes the program a few times a second:
//   ovrin  — blinks in a focused terminal unless Settings > Power > "Reduce Animations" is on (off by default);
//   xterm  — steady (its cursorBlink resource defaults to false; the shells here send no blink sequence);
//   PuTTY  — steady (its "Cursor blinks" setting is off in a fresh setup).
//
// Usage: DesktopCostBench [runs] [seconds]   (needs a display — DISPLAY=:N under Xvfb, no window manager needed;
// xterm, putty and puttygen on PATH: scripts/install-deps.sh --with-bench)

#include "bench/BenchSupport.h"
#include "bench/terminal/CatFixture.h"
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
// After the project's headers: Xlib defines Bool and None as macros.
#include "bench/DesktopSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

using bench::Clock;
using namespace bench;

constexpr int kMapTimeoutMs = 30000;
constexpr int kSettleMs = 2000;  // after the session is up, before counting starts

// The rows: ours as it starts, ours with the cursor steady like the peers', then the peers.
constexpr int kRows = 4;
const char* const kNames[kRows] = {"ovrin", "ovrin steady", "xterm+ssh", "putty"};
const char* const kBlink[kRows] = {"blinks (focused terminal; Reduce Animations off by default)",
                                   "steady (Reduce Animations on)", "steady (cursorBlink defaults to false)",
                                   "steady (\"Cursor blinks\" off by default)"};

// Milliseconds from spawning argv to the first MapNotify of a window that is not override-redirect; -1 when none
// came within 30 s.
double msToFirstMap(const std::vector<std::string>& argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, True);  // drop anything from before the start
    const auto start = Clock::now();
    test::Subprocess p(argv, true);
    double ms = -1;
    std::string line;
    while (ms < 0 && msSince(start) < kMapTimeoutMs) {
        while (ms < 0 && XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && !e.xmap.override_redirect) ms = msSince(start);
        }
        p.readLine(line, 1);  // keeps the child's output pipe from filling up, and paces the loop
    }
    endProgram(p);
    XCloseDisplay(d);
    return ms;
}

struct SessionCost {
    double cpuSeconds = -1;
    double voluntarySwitches = -1;
    double wallSeconds = 0;
    double switchesBesideSoftwareGl = -1;  // ours: all threads but Mesa's llvmpipe workers
    std::string note;
};

// A peer with a live session: started, waited for until the session's shell touched `ready`, settled, then counted
// for `seconds` over the program and its children named `childComm` (none when empty).
std::optional<SessionCost> peerSession(const std::string& name, const std::vector<std::string>& argv,
                                       const fs::path& ready, const std::string& childComm, int seconds) {
    test::Subprocess p(argv, true);
    if (!waitFor(60000, [&] { return fs::exists(ready) || !p.running(); }, &p) || !fs::exists(ready)) {
        std::fprintf(stderr, "%s: the session did not come up within 60 s\n", name.c_str());
        endProgram(p);
        return std::nullopt;
    }
    if (!focusWindowOf(p.pid())) std::fprintf(stderr, "%s: no shown window of its own to focus\n", name.c_str());
    waitFor(kSettleMs, [] { return false; }, &p);
    std::vector<pid_t> pids{p.pid()};
    if (!childComm.empty()) {
        const auto children = childrenNamed(p.pid(), childComm);
        if (children.empty()) std::fprintf(stderr, "%s: no %s child found\n", name.c_str(), childComm.c_str());
        pids.insert(pids.end(), children.begin(), children.end());
    }
    const Sample before = sample(pids);
    const auto start = Clock::now();
    waitFor(seconds * 1000, [] { return false; }, &p);
    const Sample after = sample(pids);
    SessionCost cost;
    cost.wallSeconds = bench::secondsSince(start);
    cost.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    cost.voluntarySwitches = switchesBetween(before, after);
    char lifetime[96];
    std::snprintf(lifetime, sizeof lifetime, "; before the count, since start: CPU %.2f s, %.0f voluntary switches",
                  before.cpuSeconds, totalSwitches(before));
    cost.note = std::to_string(pids.size()) + " process(es) counted, " + std::to_string(endedThreads(before, after)) +
                " thread(s) ended meanwhile" + lifetime;
    const std::string threads = switchesBreakdown(before, after);
    if (!threads.empty()) cost.note += "; voluntary switches by thread: " + threads;
    if (!p.running()) {
        std::fprintf(stderr, "%s ended during the count\n", name.c_str());
        return std::nullopt;
    }
    endProgram(p);
    return cost;
}

// Ours: the saved profile's row double-clicked, the session waited for, a click into the terminal to focus it,
// then two "metrics" lines `seconds` apart; the process is sampled as each of those lines arrives.
std::optional<SessionCost> ovrinSession(const test::SshdServer& server, const fs::path& work, int seconds,
                                        bool steadyCursor) {
    const fs::path home = work / "ovrin-home";
    fs::create_directories(home / ".ssh");
    test::ScopedEnv bin("OVRIN_BINARY_DIR", OVRIN_BENCH_BINARY_DIR);
    test::ProgramUnderTest program(work / (steadyCursor ? "ovrin-steady" : "ovrin-session"), home);
    if (steadyCursor) {
        fs::create_directories(program.config());
        test::writeFile(program.config() / "settings.json", R"({"power.reduce_animations": true})");
    }
    {
        ConnectionDb db((program.config() / "connections.db").string());
        db.createProfile(test::keyProfile(server, "bench"));
    }
    program.start("wait 5\nmove 120 196\nclick 120 196\nclick 120 196\n"
                  "waituntil 60000 log SSH: Connected to\nwaitms " + std::to_string(kSettleMs) +
                  "\nclick 800 300\nwaitms 500\nmetrics\nwaitms " + std::to_string(seconds * 1000) +
                  "\nmetrics\nwaitms 3000\nquit\n");
    if (!program.waitForLog("SSH: Connected to", 90000)) {
        std::fprintf(stderr, "ovrin: no session; see %s\n", (program.config() / "logs" / "ovrin.log").c_str());
        return std::nullopt;
    }
    if (!program.waitForLog("Metrics now: ", 30000)) return std::nullopt;
    const pid_t pid = program.pid();
    const Sample before = sample({pid});
    const auto start = Clock::now();
    const auto first = test::loggedMetrics(program.log(), "Metrics now: ");
    if (!program.waitForLog("Metrics now: ", seconds * 1000 + 30000, 2)) return std::nullopt;
    const Sample after = sample({pid});
    SessionCost cost;
    cost.wallSeconds = bench::secondsSince(start);
    cost.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    cost.voluntarySwitches = switchesBetween(before, after);
    cost.switchesBesideSoftwareGl = switchesBetween(before, after, "llvmpipe");
    const auto second = test::loggedMetrics(program.log(), "Metrics now: ");
    std::ostringstream note;
    note << "1 process counted, " << endedThreads(before, after) << " thread(s) ended meanwhile";
    for (const char* counter : {"main.loop.wakeups", "main.frames.presented"})
        if (first.count(counter) && second.count(counter))
            note << ", " << counter << " +" << static_cast<long>(second.at(counter) - first.at(counter));
    note << "; voluntary switches by thread: " << switchesBreakdown(before, after);
    cost.note = note.str();
    program.waitForExit(20000);
    return cost;
}

// "SHA256:..." of the server's host key, as PuTTY's -hostkey takes it.
std::string hostKeyFingerprint(const test::SshdServer& server) {
    std::string out;
    if (test::runCommand({"ssh-keygen", "-lf", server.hostPublicKey().string()}, &out) != 0) return {};
    std::istringstream fields(out);
    std::string bits, fingerprint;
    fields >> bits >> fingerprint;
    return fingerprint;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "DesktopCostBench needs a display (DISPLAY=:N under Xvfb)\n");
        return 1;
    }
    const std::string ovrin = std::string(OVRIN_BENCH_BINARY_DIR) + "/ovrin";
    unsetenv("OVRIN_UITEST");  // started as a user starts it; the session run sets its own script
    auto server = catbench::startServer();
    if (!server) return 1;
    test::TempDir dir("ovrin-desktop-cost");
    const fs::path work = dir.path();
    test::ScopedEnv home("HOME", (work / "home").string());  // the peers' settings and random seeds stay in here
    fs::create_directories(work / "home");

    // PuTTY's key file and the host key it is told to expect, so it shows no prompt.
    const fs::path ppk = work / "id_ed25519.ppk";
    std::string out;
    if (test::runCommand({"puttygen", server->userKey().string(), "-O", "private", "-o", ppk.string()}, &out) != 0) {
        std::fprintf(stderr, "puttygen failed: %s\n", out.c_str());
        return 1;
    }
    const std::string hostKey = hostKeyFingerprint(*server);
    if (hostKey.empty()) {
        std::fprintf(stderr, "no fingerprint for %s\n", server->hostPublicKey().c_str());
        return 1;
    }
    const std::string port = std::to_string(server->port());
    const std::string target = server->user() + "@127.0.0.1";
    auto puttyArgv = [&](const fs::path& commandFile) {
        std::vector<std::string> a{"putty", "-ssh", "-P", port, "-i", ppk.string(), "-hostkey", hostKey};
        if (!commandFile.empty()) a.insert(a.end(), {"-m", commandFile.string(), "-t"});
        a.push_back(target);
        return a;
    };

    // 1. Start to first mapped window.
    std::vector<double> mapMs[kRows];
    for (int i = 0; i < runs; ++i) {
        {
            test::TempDir fresh("ovrin-desktop-start");
            fs::create_directories(fresh / "home");
            test::ScopedEnv c("OVRIN_CONFIG_DIR", (fresh / "config").string());
            test::ScopedEnv a("SDL_AUDIODRIVER", "dummy");
            test::ScopedEnv h("HOME", (fresh / "home").string());
            mapMs[0].push_back(msToFirstMap({ovrin}));
        }
        mapMs[2].push_back(msToFirstMap({"xterm", "-e", "sleep", "60"}));
        mapMs[3].push_back(msToFirstMap(puttyArgv({})));
    }

    // 2. One live session each, counted over `seconds`.
    const fs::path xtermReady = work / "xterm.ready", puttyReady = work / "putty.ready";
    const fs::path puttyCommands = work / "putty-commands.txt";
    test::writeFile(puttyCommands, "touch " + puttyReady.string() + "; exec /bin/sh -i\n");
    std::optional<SessionCost> cost[kRows];
    cost[0] = ovrinSession(*server, work, seconds, false);
    cost[1] = ovrinSession(*server, work, seconds, true);
    cost[2] = peerSession("xterm",
                          {"xterm", "-e", "ssh", "-F", "/dev/null", "-i", server->userKey().string(), "-p", port, "-o",
                           "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                           "-t", target, "touch " + xtermReady.string() + "; exec /bin/sh -i"},
                          xtermReady, "ssh", seconds);
    cost[3] = peerSession("putty", puttyArgv(puttyCommands), puttyReady, "", seconds);

    // 3. The table.
    std::printf("DesktopCostBench: %d start runs, %d s sessions, DISPLAY=%s\n", runs, seconds, std::getenv("DISPLAY"));
    std::printf("start: ovrin fresh config, no UI-test script; xterm -e sleep 60; putty -ssh -P PORT -i KEY.ppk "
                "-hostkey FP USER@127.0.0.1 (its terminal window)\n");
    std::printf("session: shown and focused, idle, counted %d s from >= %d s after the session came up\n\n", seconds,
                kSettleMs / 1000);
    std::printf("%-12s %14s %12s %14s   %s\n", "program", "start-map ms", "CPU s", "vol. switches", "cursor");
    double median[kRows];
    for (int i = 0; i < kRows; ++i) {
        median[i] = mapMs[i].empty() ? -1 : bench::median(mapMs[i]);
        for (double v : mapMs[i])
            if (v < 0) median[i] = -1;  // a run that never mapped makes the figure void
        char cpu[32] = "-", sw[32] = "-";
        if (cost[i]) {
            std::snprintf(cpu, sizeof cpu, "%.2f", cost[i]->cpuSeconds);
            std::snprintf(sw, sizeof sw, "%.0f", cost[i]->voluntarySwitches);
        }
        char start[32] = "(as above)";
        if (!mapMs[i].empty()) std::snprintf(start, sizeof start, "%.1f", median[i]);
        std::printf("%-12s %14s %12s %14s   %s\n", kNames[i], start, cpu, sw, kBlink[i]);
    }
    std::printf("\n");
    // The steady row was started like the first and shares its start figure.
    for (int ours = 0; ours < 2; ++ours)
        for (int i = 2; i < kRows; ++i) {
            const double ourCpu = cost[ours] ? cost[ours]->cpuSeconds : -1;
            const double ourSw = cost[ours] ? cost[ours]->voluntarySwitches : -1;
            std::printf("%-12s / %-9s start-map %s, CPU %s, voluntary switches %s\n", kNames[ours], kNames[i],
                        ratio(median[0], median[i]).c_str(),
                        ratio(ourCpu, cost[i] ? cost[i]->cpuSeconds : -1).c_str(),
                        ratio(ourSw, cost[i] ? cost[i]->voluntarySwitches : -1).c_str());
        }
    std::printf("\nper run start-map ms:\n");
    for (int i = 0; i < kRows; ++i) {
        if (mapMs[i].empty()) continue;
        std::printf("  %-12s", kNames[i]);
        for (double v : mapMs[i]) std::printf(" %.1f", v);
        std::printf("\n");
    }
    for (int ours = 0; ours < 2; ++ours)
        if (cost[ours] && cost[ours]->switchesBesideSoftwareGl >= 0)
            std::printf("%s: voluntary switches without Mesa's llvmpipe threads (software GL, as under Xvfb): %.0f\n",
                        kNames[ours], cost[ours]->switchesBesideSoftwareGl);
    std::printf("sessions:\n");
    for (int i = 0; i < kRows; ++i)
        if (cost[i]) std::printf("  %-12s over %.1f s wall; %s\n", kNames[i], cost[i]->wallSeconds, cost[i]->note.c_str());
        else std::printf("  %-12s failed\n", kNames[i]);
    std::printf("CPU is utime+stime from /proc/PID/stat; voluntary switches are summed over /proc/PID/task/*/status, "
                "so threads that ended during the count are not in them (a thread that started counts whole).\n");
    return cost[0] && cost[1] && cost[2] && cost[3] ? 0 : 2;
}
