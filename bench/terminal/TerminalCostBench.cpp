// What a live terminal costs next to xterm and st, each on the same X server in one run, each with sessions over
// the OpenSSH protocol to one local sshd (ours in-process, the peers through `ssh -tt` children, which are counted):
//   1. idle: one session shown and focused, nothing typed, counted over `seconds`: CPU seconds and voluntary
//      context switches; then ten sessions (ours: ten tabs, the peers: ten windows);
//   2. echo: a key pressed through XTest until the X server sees the screen drawn (XDamage on the root window),
//      median and p99 over `keys` presses, a letter and a Backspace by turns at a shell prompt;
//   3. memory: resident set after `seq 1 10000` in each of ten sessions (ours: one process; the peers: the ten
//      terminals and their ssh children).
//
// Cursors: ours blinks in a focused terminal unless Settings > Power > "Reduce Animations" is on (off by default);
// xterm's is steady (cursorBlink defaults to false), and so is st's (a steady block unless a program asks). The
// idle table has ours both ways; the echo run holds every cursor steady so that only the echo draws. The idle table
// also has the floor of a blink on this display: a bare OpenGL window redrawing one cell (StartupBareWindow --blink).
//
// Usage: TerminalCostBench [seconds] [keys] [idle,echo,memory]   (needs a display — DISPLAY=:N under Xvfb, no window manager;
// xterm and st on PATH: scripts/install-deps.sh --with-bench)
// OVRIN_BENCH_PROGRAM_DIR=<build folder> measures that build of ours instead of this one's; with
// OVRIN_BENCH_BEFORE_DIR=<build folder> an earlier build is measured too, before ours in every idle and echo
// situation, and the two are compared.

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

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

using namespace ovrin;
using namespace ovrin::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kTabs = 10;
constexpr int kSettleMs = 2000;

struct Cost {
    double cpuSeconds = -1, switches = -1, rssMb = -1;
    std::string note;
};

double rssMb(const std::vector<pid_t>& pids) {
    double kb = 0;
    for (pid_t pid : pids) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) kb += std::atof(line.c_str() + 6);
    }
    return kb / 1024.0;
}

Cost count(const std::vector<pid_t>& pids, int seconds, test::Subprocess* drain) {
    const Sample before = sample(pids);
    waitFor(seconds * 1000, [] { return false; }, drain);
    const Sample after = sample(pids);
    Cost c;
    c.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    c.switches = switchesBetween(before, after);
    c.rssMb = rssMb(pids);
    c.note = switchesBreakdown(before, after);
    return c;
}

// ---- echo: XTest key presses timed to the X server's next damage ----

class EchoTimer {
public:
    EchoTimer() : d_(XOpenDisplay(nullptr)) {
        int event = 0, error = 0;
        if (!d_ || !XDamageQueryExtension(d_, &event, &error)) return;
        damageEvent_ = event + XDamageNotify;
        damage_ = XDamageCreate(d_, DefaultRootWindow(d_), XDamageReportRawRectangles);
        ok_ = true;
    }
    ~EchoTimer() {
        if (damage_) XDamageDestroy(d_, damage_);
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return ok_; }

    // Milliseconds from each press to the first damage after it; a press with no damage within 2 s counts -1.
    std::vector<double> run(int keys, test::Subprocess* drain) {
        std::vector<double> out;
        const KeyCode letter = XKeysymToKeycode(d_, XK_x), erase = XKeysymToKeycode(d_, XK_BackSpace);
        for (int i = 0; i < keys; ++i) {
            quiet(150, drain);
            const auto start = Clock::now();
            const KeyCode k = i % 2 ? erase : letter;
            XTestFakeKeyEvent(d_, k, True, CurrentTime);
            XTestFakeKeyEvent(d_, k, False, CurrentTime);
            XFlush(d_);
            double ms = -1;
            while (ms < 0 && msSince(start) < 2000) {
                if (nextDamage(5)) ms = msSince(start);
            }
            out.push_back(ms);
        }
        return out;
    }

private:
    // Waits until no damage came for quietMs.
    void quiet(int quietMs, test::Subprocess* drain) {
        auto last = Clock::now();
        std::string line;
        while (msSince(last) < quietMs) {
            if (nextDamage(5)) last = Clock::now();
            if (drain) drain->readLine(line, 0);
        }
    }
    bool nextDamage(int timeoutMs) {
        const auto start = Clock::now();
        while (msSince(start) < timeoutMs) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == damageEvent_) return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    Display* d_ = nullptr;
    Damage damage_ = 0;
    int damageEvent_ = 0;
    bool ok_ = false;
};

struct EchoFigures {
    double median = -1, p99 = -1;
    std::string text;
};

EchoFigures echoFigures(const std::vector<double>& ms) {
    EchoFigures f;
    std::vector<double> got;
    for (double v : ms)
        if (v >= 0) got.push_back(v);
    if (got.empty()) {
        f.text = "no echo seen";
        return f;
    }
    std::sort(got.begin(), got.end());
    f.median = median(got);
    f.p99 = got[std::min(got.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(got.size())))];
    char buf[128];
    std::snprintf(buf, sizeof buf, "median %.2f ms, p99 %.2f ms (%zu of %zu presses seen)", f.median, f.p99,
                  got.size(), ms.size());
    f.text = buf;
    return f;
}

// ---- ours ----

struct OursResult {
    Cost idle;
    std::optional<EchoFigures> echo;
};

// Ours with `tabs` sessions of the saved profile, each printing `seq 1 10000` when `fill`; then counted idle, or
// (keys > 0) timed echoing with a steady cursor.
// The value of counter `name` on the log's line that starts at `from` ("name=value").
double counterAfter(const std::string& log, const std::string& name, size_t from) {
    if (from == std::string::npos) return 0;
    const size_t end = log.find('\n', from);
    const size_t at = log.find(" " + name + "=", from);
    if (at == std::string::npos || at > end) return 0;
    return std::atof(log.c_str() + at + name.size() + 2);
}

// A build of ours: its name in the tables and its build folder.
struct Build {
    std::string name;
    std::string dir;
};

std::optional<OursResult> ours(const Build& build, const test::SshdServer& server, const fs::path& work,
                               const std::string& name, int tabs, bool fill, bool steady, int seconds, int keys) {
    const fs::path home = work / (name + "-home");
    fs::create_directories(home / ".ssh");
    test::ScopedEnv bin("OVRIN_BINARY_DIR", build.dir);
    test::ProgramUnderTest program(work / name, home);
    if (steady) {
        fs::create_directories(program.config());
        test::writeFile(program.config() / "settings.json", R"({"power.reduce_animations": true})");
    }
    {
        ConnectionDb db((program.config() / "connections.db").string());
        db.createProfile(test::keyProfile(server, "bench"));
    }
    std::string script = "wait 5\n";
    for (int i = 0; i < tabs; ++i) {
        script += "move 120 196\nclick 120 196\nclick 120 196\nwaituntil 60000 connected\nwaitms 300\n";
        if (fill) script += "click 800 300\ntext seq 1 10000\nkey enter\nwaituntil 60000 screen 10000\n";
    }
    script += "waitms " + std::to_string(kSettleMs) + "\nclick 800 300\nwaitms 500\nmetrics\nwaitms " +
              std::to_string((keys > 0 ? 600 : seconds) * 1000) + "\nmetrics\nwaitms 2000\nquit\n";
    program.start(script);
    if (!program.waitForLog("Metrics now: ", 120000 + tabs * 30000)) {
        std::fprintf(stderr, "%s: not ready; see %s\n", name.c_str(), (program.config() / "logs" / "ovrin.log").c_str());
        program.stop();
        return std::nullopt;
    }
    OursResult r;
    const pid_t pid = program.pid();
    if (keys > 0) {
        EchoTimer timer;
        if (!focusWindowOf(pid) || !timer.ok()) {
            std::fprintf(stderr, "%s: no window to type into, or no XDamage\n", name.c_str());
        } else {
            r.echo = echoFigures(timer.run(keys, nullptr));
        }
    } else {
        r.idle = count({pid}, seconds, nullptr);
        // The frames the program presented between its two metrics lines, which bracket the counted stretch.
        if (program.waitForLog("Metrics now: ", 15000, 2)) {
            const std::string log = program.log();
            const size_t first = log.find("Metrics now: ");
            const double frames = counterAfter(log, "main.frames.presented", log.find("Metrics now: ", first + 1)) -
                                  counterAfter(log, "main.frames.presented", first);
            r.idle.note = "frames presented " + std::to_string(static_cast<long>(frames)) + "; " + r.idle.note;
        }
    }
    program.stop();
    return r;
}

// ---- peers ----

struct Peer {
    std::string name;
    // The terminal program's arguments before "-e".
    std::vector<std::string> argv;
};

struct PeerSet {
    std::vector<std::unique_ptr<test::Subprocess>> programs;
    std::vector<pid_t> pids;  // the terminals and their ssh children
    ~PeerSet() {
        for (auto& p : programs) endProgram(*p);
    }
};

// `windows` terminals, each running ssh -tt to the server with a shell that touches its ready file (and prints
// `seq 1 10000` first when `fill`); empty when one did not come up within 60 s.
std::unique_ptr<PeerSet> startPeers(const Peer& peer, const test::SshdServer& server, const fs::path& work, int windows,
                                    bool fill) {
    auto set = std::make_unique<PeerSet>();
    for (int i = 0; i < windows; ++i) {
        const fs::path ready = work / (peer.name + "-" + std::to_string(i) + ".ready");
        fs::remove(ready);
        std::vector<std::string> argv = peer.argv;
        const std::string shell = std::string(fill ? "seq 1 10000; " : "") + "touch " + ready.string() +
                                  "; exec /bin/sh -i";
        argv.insert(argv.end(), {"-e", "ssh", "-tt", "-F", "/dev/null", "-i", server.userKey().string(), "-p",
                                 std::to_string(server.port()), "-o", "StrictHostKeyChecking=no", "-o",
                                 "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                                 server.user() + "@127.0.0.1", shell});
        set->programs.push_back(std::make_unique<test::Subprocess>(argv, true));
        test::Subprocess& p = *set->programs.back();
        if (!waitFor(60000, [&] { return fs::exists(ready) || !p.running(); }, &p) || !fs::exists(ready)) {
            std::fprintf(stderr, "%s: a session did not come up within 60 s\n", peer.name.c_str());
            return nullptr;
        }
        set->pids.push_back(p.pid());
        const auto ssh = childrenNamed(p.pid(), "ssh");
        set->pids.insert(set->pids.end(), ssh.begin(), ssh.end());
    }
    if (!focusWindowOf(set->programs.back()->pid()))
        std::fprintf(stderr, "%s: no shown window of its own to focus\n", peer.name.c_str());
    waitFor(kSettleMs, [] { return false; }, set->programs.back().get());
    return set;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int keys = argc > 2 ? std::max(10, std::atoi(argv[2])) : 200;
    const std::string sections = argc > 3 ? argv[3] : "idle,echo,memory";
    auto wanted = [&](const char* s) { return sections.find(s) != std::string::npos; };
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "TerminalCostBench needs a display (DISPLAY=:N under Xvfb)\n");
        return 1;
    }
    unsetenv("OVRIN_UITEST");
    auto server = catbench::startServer();
    if (!server) return 1;
    test::TempDir dir("ovrin-terminal-cost");
    const fs::path work = dir.path();
    test::ScopedEnv home("HOME", (work / "home").string());
    fs::create_directories(work / "home");
    // "nopeers" among the sections leaves xterm and st out (a before/after comparison of ours alone), "noten" the
    // ten sessions.
    std::vector<Peer> peers = {{"xterm", {"xterm"}}, {"st", {"st"}}};
    if (wanted("nopeers")) peers.clear();
    // This build of ours, or the one OVRIN_BENCH_PROGRAM_DIR names; an earlier one first when asked for.
    std::vector<Build> builds;
    if (const char* before = std::getenv("OVRIN_BENCH_BEFORE_DIR"); before && *before)
        builds.push_back({"ovrin before", before});
    const char* other = std::getenv("OVRIN_BENCH_PROGRAM_DIR");
    builds.push_back({"ovrin", other && *other ? other : OVRIN_BENCH_BINARY_DIR});
    auto runName = [&](const char* situation, size_t b) { return situation + std::to_string(b); };

    std::printf("TerminalCostBench: idle %d s, %d echo presses, DISPLAY=%s\n", seconds, keys, std::getenv("DISPLAY"));
    for (const Build& b : builds) std::printf("  %s: %s\n", b.name.c_str(), b.dir.c_str());
    std::printf("\n");

    // 1. Idle, one session and ten; each situation for every build of ours in turn, so a change in the machine's
    // load falls on them alike.
    struct IdleRow {
        std::string name;
        std::optional<Cost> one, ten;
    };
    auto v = [](const std::optional<Cost>& c, bool cpu) { return c ? (cpu ? c->cpuSeconds : c->switches) : -1; };
    auto compare = [&](const IdleRow& a, const IdleRow& b) {
        std::printf("%s / %s: one session CPU %s, switches %s; ten CPU %s, switches %s\n", a.name.c_str(),
                    b.name.c_str(), ratio(v(a.one, true), v(b.one, true)).c_str(),
                    ratio(v(a.one, false), v(b.one, false)).c_str(), ratio(v(a.ten, true), v(b.ten, true)).c_str(),
                    ratio(v(a.ten, false), v(b.ten, false)).c_str());
    };
    std::vector<IdleRow> idle;
    if (wanted("idle")) {
        std::vector<IdleRow> blink, steady;
        for (const Build& b : builds) {
            blink.push_back({b.name + " (blinking)", {}, {}});
            steady.push_back({b.name + " (steady)", {}, {}});
        }
        for (size_t b = 0; b < builds.size(); ++b)
            if (auto r = ours(builds[b], *server, work, runName("idle1-", b), 1, false, false, seconds, 0))
                blink[b].one = r->idle;
        for (size_t b = 0; b < builds.size() && !wanted("noten"); ++b)
            if (auto r = ours(builds[b], *server, work, runName("idle10-", b), kTabs, false, false, seconds, 0))
                blink[b].ten = r->idle;
        for (size_t b = 0; b < builds.size(); ++b)
            if (auto r = ours(builds[b], *server, work, runName("idle1s-", b), 1, false, true, seconds, 0))
                steady[b].one = r->idle;
        idle.insert(idle.end(), blink.begin(), blink.end());
        idle.insert(idle.end(), steady.begin(), steady.end());
    }
    const size_t ourRows = idle.size();
    // The floor under any blinking cursor drawn with OpenGL on this display: a bare window redrawing one cell every
    // 500 ms and putting only that cell on the window (StartupBareWindow --blink), counted like the others.
    if (wanted("idle")) {
        IdleRow row{"bare GL cell blinking", {}, {}};
        // With the rasteriser threads the program gives itself (four on a machine with more cores).
        std::optional<test::ScopedEnv> threads;
        if (!std::getenv("LP_NUM_THREADS") && std::thread::hardware_concurrency() > 4) threads.emplace("LP_NUM_THREADS", "4");
        test::Subprocess bare({std::string(OVRIN_BENCH_BINARY_DIR) + "/bench/StartupBareWindow", "--blink"}, true);
        std::string line;
        bool shown = false;
        while (!shown && bare.readLine(line, 30000)) shown = line.find("First frame presented") != std::string::npos;
        if (shown) {
            waitFor(kSettleMs, [] { return false; }, &bare);
            row.one = count({bare.pid()}, seconds, &bare);
        } else {
            std::fprintf(stderr, "the bare GL window did not show its first frame\n");
        }
        endProgram(bare);
        idle.push_back(row);
    }
    for (const Peer& peer : peers) {
        if (!wanted("idle")) break;
        IdleRow row{peer.name, {}, {}};
        if (auto set = startPeers(peer, *server, work, 1, false))
            row.one = count(set->pids, seconds, set->programs.back().get());
        if (auto set = wanted("noten") ? nullptr : startPeers(peer, *server, work, kTabs, false))
            row.ten = count(set->pids, seconds, set->programs.back().get());
        idle.push_back(row);
    }
    if (!idle.empty()) {
        std::printf("idle, %d s, shown and focused:\n%-26s %10s %12s %12s %14s\n", seconds, "program", "1: CPU s",
                    "1: switches", "10: CPU s", "10: switches");
        for (const IdleRow& r : idle) {
            auto f = [](const std::optional<Cost>& c, bool cpu) {
                char buf[32] = "-";
                if (c) std::snprintf(buf, sizeof buf, cpu ? "%.2f" : "%.0f", cpu ? c->cpuSeconds : c->switches);
                return std::string(buf);
            };
            std::printf("%-26s %10s %12s %12s %14s\n", r.name.c_str(), f(r.one, true).c_str(),
                        f(r.one, false).c_str(), f(r.ten, true).c_str(), f(r.ten, false).c_str());
        }
        // The last build against each earlier one, situation by situation (blinking rows first, then steady).
        const size_t n = builds.size();
        for (size_t b = 0; b + 1 < n && ourRows == 2 * n; ++b) {
            compare(idle[n - 1], idle[b]);
            compare(idle[2 * n - 1], idle[n + b]);
        }
        for (size_t o = 0; o < ourRows; ++o)
            for (size_t p = ourRows; p < idle.size(); ++p) compare(idle[o], idle[p]);
        for (const IdleRow& r : idle)
            if (r.one) std::printf("  %s, one session, voluntary switches by thread: %s\n", r.name.c_str(), r.one->note.c_str());
    }

    // 2. Echo.
    if (wanted("echo")) {
        std::printf("\necho, key press to the X server's next damage, steady cursors:\n");
        std::vector<std::optional<EchoFigures>> ourEcho(builds.size());
        for (size_t b = 0; b < builds.size(); ++b) {
            if (auto r = ours(builds[b], *server, work, runName("echo-", b), 1, false, true, seconds, keys))
                ourEcho[b] = r->echo;
            std::printf("  %-14s %s\n", builds[b].name.c_str(), ourEcho[b] ? ourEcho[b]->text.c_str() : "failed");
        }
        const auto& last = ourEcho.back();
        for (size_t b = 0; b + 1 < builds.size(); ++b)
            if (last && ourEcho[b])
                std::printf("  %s / %s: median %s, p99 %s\n", builds.back().name.c_str(), builds[b].name.c_str(),
                            ratio(last->median, ourEcho[b]->median).c_str(), ratio(last->p99, ourEcho[b]->p99).c_str());
        for (const Peer& peer : peers) {
            std::optional<EchoFigures> theirs;
            if (auto set = startPeers(peer, *server, work, 1, false)) {
                EchoTimer timer;
                if (timer.ok()) theirs = echoFigures(timer.run(keys, set->programs.back().get()));
            }
            std::printf("  %-14s %s\n", peer.name.c_str(), theirs ? theirs->text.c_str() : "failed");
            for (size_t b = 0; b < builds.size(); ++b)
                if (ourEcho[b] && theirs)
                    std::printf("  %s / %s: median %s, p99 %s\n", builds[b].name.c_str(), peer.name.c_str(),
                                ratio(ourEcho[b]->median, theirs->median).c_str(),
                                ratio(ourEcho[b]->p99, theirs->p99).c_str());
        }
    }

    // 3. Memory after ten sessions of seq 1 10000.
    if (wanted("memory")) {
        std::printf("\nmemory, resident after `seq 1 10000` in each of %d sessions:\n", kTabs);
        double ourRss = -1;
        double ourOne = -1;
        if (auto r = ours(builds.back(), *server, work, "memory1", 1, true, false, 1, 0)) ourOne = r->idle.rssMb;
        if (auto r = ours(builds.back(), *server, work, "memory10", kTabs, true, false, 1, 0)) ourRss = r->idle.rssMb;
        std::printf("  %-10s one tab %.1f MB, ten tabs %.1f MB\n", "ovrin", ourOne, ourRss);
        std::printf("  RSS of ten tabs after 10,000 lines each (goal <= 150 MB): %.1f MB (%s)\n", ourRss,
                    ourRss < 0 ? "not measured" : ourRss <= 150 ? "met" : "not met");
        for (const Peer& peer : peers) {
            double rss = -1;
            if (auto set = startPeers(peer, *server, work, kTabs, true)) rss = rssMb(set->pids);
            std::printf("  %-10s ten windows with their ssh %.1f MB; ovrin / %s %s\n", peer.name.c_str(), rss,
                        peer.name.c_str(), ratio(ourRss, rss).c_str());
        }
    }
    std::printf("\nCPU is utime+stime from /proc/PID/stat, voluntary switches summed over /proc/PID/task/*/status, "
                "resident sets from VmRSS; peers are counted with their ssh children.\n");
    return 0;
}
