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

constexpr int kMapTimeoutMs = 30000;
constexpr int kSettleMs = 2000;  // after the session is up, before counting starts

// The rows: ours as it starts, ours with the cursor steady like the peers', then the peers.
constexpr int kRows = 4;
const char* const kNames[kRows] = {"ovrin", "ovrin steady", "xterm+ssh", "putty"};
const char* const kBlink[kRows] = {"blinks (focused terminal; Reduce Animations off by default)",
                                   "steady (Reduce Animations on)", "steady (cursorBlink defaults to false)",
                                   "steady (\"Cursor blinks\" off by default)"};

double msSince(Clock::time_point t) { return bench::secondsSince(t) * 1000.0; }

// Ends a started program as a session manager would (SIGTERM to its process group) and reaps it; one that is
// still there after 10 s is killed.
void endProgram(test::Subprocess& p) {
    if (p.pid() > 0) kill(-p.pid(), SIGTERM);
    const auto start = Clock::now();
    std::string line;
    while (p.running() && msSince(start) < 10000) p.readLine(line, 20);
    p.stop();
}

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

struct ThreadSwitches {
    std::string name;
    double voluntary = 0;
};

// The counted processes at one moment: their CPU seconds (all threads, ended ones included), and the voluntary
// switches of each thread living then, by "pid/tid".
struct Sample {
    double cpuSeconds = 0;
    std::map<std::string, ThreadSwitches> threads;
};

Sample sample(const std::vector<pid_t>& pids) {
    Sample s;
    for (const pid_t pid : pids) {
        s.cpuSeconds += bench::processCpuSeconds(pid);
        const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(tasks, ec)) {
            ThreadSwitches t;
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("Name:", 0) == 0) t.name = line.substr(line.find_first_not_of(" \t", 5));
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::atof(line.c_str() + 24);
            }
            s.threads[std::to_string(pid) + "/" + task.path().filename().string()] = t;
        }
    }
    return s;
}

double totalSwitches(const Sample& s) {
    double total = 0;
    for (const auto& [key, t] : s.threads) total += t.voluntary;
    return total;
}

// The voluntary switches made between two samples by the threads living at the second, by thread name: a thread
// that started meanwhile counts whole, one that ended is not there (its count went with it).
std::map<std::string, std::pair<int, double>> switchesByName(const Sample& before, const Sample& after) {
    std::map<std::string, std::pair<int, double>> byName;  // threads, switches
    for (const auto& [key, t] : after.threads) {
        const auto was = before.threads.find(key);
        auto& entry = byName[t.name];
        ++entry.first;
        entry.second += t.voluntary - (was == before.threads.end() ? 0 : was->second.voluntary);
    }
    return byName;
}

double switchesBetween(const Sample& before, const Sample& after, const std::string& leaveOutPrefix = {}) {
    double total = 0;
    for (const auto& [name, entry] : switchesByName(before, after))
        if (leaveOutPrefix.empty() || name.rfind(leaveOutPrefix, 0) != 0) total += entry.second;
    return total;
}

// Threads living at the first sample and gone at the second: their switches in between are not counted.
int endedThreads(const Sample& before, const Sample& after) {
    int ended = 0;
    for (const auto& [key, t] : before.threads) ended += after.threads.count(key) ? 0 : 1;
    return ended;
}

// "name xN +M, ..." largest first, threads that switched only.
std::string switchesBreakdown(const Sample& before, const Sample& after) {
    const auto byName = switchesByName(before, after);
    std::vector<std::pair<std::string, std::pair<int, double>>> sorted(byName.begin(), byName.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
    std::ostringstream out;
    for (const auto& [name, entry] : sorted) {
        if (entry.second <= 0) continue;
        out << (out.tellp() > 0 ? ", " : "") << name << " x" << entry.first << " +" << static_cast<long>(entry.second);
    }
    return out.str();
}

// The children of `parent` whose command name is `comm`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& comm) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = test::readFile(entry.path() / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == comm) out.push_back(std::stoi(name));
    }
    return out;
}

bool waitFor(int timeoutMs, const std::function<bool()>& done, test::Subprocess* drain = nullptr) {
    const auto start = Clock::now();
    std::string line;
    while (!done()) {
        if (msSince(start) >= timeoutMs) return false;
        if (drain) drain->readLine(line, 50);
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Gives the program's shown top-level window the keyboard focus, as a click on it would under a window manager;
// ours gets it from the script's click into the terminal. False when it has none (no _NET_WM_PID of its own on a
// viewable child of the root window).
bool focusWindowOf(pid_t pid) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable ||
                attributes.override_redirect)
                continue;
            Atom type;
            int format;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) == Success && data) {
                if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) found = children[i];
                XFree(data);
            }
        }
        if (children) XFree(children);
    }
    if (found) XSetInputFocus(d, found, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return found != 0;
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

std::string ratio(double ours, double theirs) {
    if (ours < 0 || theirs < 0) return "-";
    if (theirs == 0) return ours == 0 ? "1x (both 0)" : "n/a (peer 0)";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", ours / theirs);
    return buf;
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
