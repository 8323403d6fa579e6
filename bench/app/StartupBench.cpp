// How long the program takes from being started to its first mapped window and to its first painted frame, as a
// user starts it (no UI-test switch: the real credential store, the real window), with a fresh configuration folder
// and with one holding 500 saved profiles — next to a bare SDL2 + OpenGL window built beside this bench
// (StartupBareWindow: create, clear, swap), the least any program drawing this way pays, and to the same window
// drawing one textured quad with one shader program first (--text), the least a program drawing text pays. The three are started in
// turn, run after run (the order rotating), so that the machine's load falls on all alike; the figures are medians
// and the ratios are to the bare window's.
//
// Both moments are the X server's: "mapped" is the MapNotify of the first top-level window, "painted" the first
// drawing the screen receives once that window is mapped (XDamage on the root window; the windows are created
// without a background, so mapping alone draws nothing). The program's own log gives the breakdown between its
// start-up steps.
//
// Usage: StartupBench [runs] [program]   (needs a display of its own with nothing else drawing on it — DISPLAY=:N
// under Xvfb; program defaults to the build's ovrin, and may be another build of it)
//
// StartupBench wizard [runs] [program] times instead what the first-run wizard adds: a fresh HOME whose
// ~/.ssh/config holds 1,000 hosts and an ssh-agent as SSH_AUTH_SOCK, started with a fresh configuration (a first
// run: the wizard reads the hosts, looks for agents, decodes its logo and opens on the first frame) and with one
// whose first run is completed, in turn; the difference of the medians is what the wizard costs the first frame.

#include "connections/ConnectionDb.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTimeoutMs = 30000;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The log lines that mark the steps of a start, in the order they come.
const std::vector<std::string> kSteps = {"Ovrin starting", "Initializing SDL", "SDL initialized", "Display scale",
                                         "Window created", "Entering main loop", "First frame presented",
                                         "Window shown with its first frame"};

// The time from the exec to the log's first line, on the log's clock (whole milliseconds, local time).
const std::string kExecStep = "exec to \"Ovrin starting\"";

double msOfDayNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const double ms = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000.0 + std::fmod(ms, 1000.0);
}

// Milliseconds of the day of a log line "[2024-01-01 12:00:00.123] ...".
double stampMs(const std::string& line) {
    if (line.size() < 25 || line[0] != '[') return -1;
    const int h = std::stoi(line.substr(12, 2)), m = std::stoi(line.substr(15, 2)), s = std::stoi(line.substr(18, 2));
    const int ms = std::stoi(line.substr(21, 3));
    return ((h * 60 + m) * 60 + s) * 1000.0 + ms;
}

struct Run {
    double mappedMs = -1;     // exec to the first top-level MapNotify
    double paintedMs = -1;    // exec to the first damage on the screen after that
    double presentedMs = -1;  // exec to the "First frame presented" line
    std::map<std::string, double> stepMs;  // the program's steps, after "Ovrin starting"
};

// Watches the X server for the first top-level map and the first drawing after it.
class ScreenWatch {
public:
    ScreenWatch() {
        d_ = XOpenDisplay(nullptr);
        int error = 0;
        if (!d_ || !XDamageQueryExtension(d_, &damageEvent_, &error)) return;
        damageEvent_ += XDamageNotify;
        XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
        damage_ = XDamageCreate(d_, DefaultRootWindow(d_), XDamageReportRawRectangles);
        XSync(d_, True);  // drop anything from before the start
    }
    ~ScreenWatch() {
        if (damage_) XDamageDestroy(d_, damage_);
        if (d_) XCloseDisplay(d_);
    }
    bool usable() const { return damage_ != 0; }
    // Takes the pending events; fills the moments first seen.
    void drain(Clock::time_point start, Run& run) {
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == MapNotify && !e.xmap.override_redirect && run.mappedMs < 0) run.mappedMs = msSince(start);
            else if (e.type == damageEvent_ && run.mappedMs >= 0 && run.paintedMs < 0) run.paintedMs = msSince(start);
        }
    }

private:
    Display* d_ = nullptr;
    Damage damage_ = 0;
    int damageEvent_ = 0;
};

// Starts argv, times it to map, paint and its "First frame presented" line, then ends it with SIGTERM.
Run startOnce(const std::vector<std::string>& argv, const fs::path& config) {
    Run run;
    test::ScopedEnv c("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv a("SDL_AUDIODRIVER", "dummy");
    ScreenWatch watch;
    if (!watch.usable()) return run;
    const double spawnedAt = msOfDayNow();
    const auto start = Clock::now();
    test::Subprocess p(argv, true);
    std::string line;
    while ((run.paintedMs < 0 || run.presentedMs < 0) && msSince(start) < kTimeoutMs) {
        watch.drain(start, run);
        // Waits about 1 ms for a line (2 is the least that waits at all), which paces the loop and keeps the
        // child's output pipe from filling up.
        if (p.readLine(line, 2) && run.presentedMs < 0 && line.find("First frame presented") != std::string::npos)
            run.presentedMs = msSince(start);
        if (!p.running()) break;
    }
    kill(p.pid(), SIGTERM);
    while (p.readLine(line, 20000)) {
    }
    std::ifstream log(config / "logs" / "ovrin.log");
    double origin = -1;
    while (std::getline(log, line)) {
        for (const auto& step : kSteps) {
            if (line.find("] " + step) == std::string::npos || run.stepMs.count(step)) continue;
            const double t = stampMs(line);
            if (origin < 0) origin = t;
            run.stepMs[step] = t - origin;
        }
    }
    if (origin >= 0) run.stepMs[kExecStep] = origin - spawnedAt;
    return run;
}

void fillProfiles(const fs::path& config, int count) {
    fs::create_directories(config);
    ConnectionDb db((config / "connections.db").string());
    for (int i = 0; i < count; ++i) {
        ConnectionProfile p;
        p.name = "host " + std::to_string(i);
        p.hostname = "10.0.0." + std::to_string(i % 250 + 1);
        p.username = "admin";
        db.createProfile(p);
    }
}

// The median of the runs that have the figure; -1 when none has it. The runs that missed it are counted apart.
double median(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const auto& r : runs)
        if (r.*field >= 0) v.push_back(r.*field);
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double medianStep(const std::vector<Run>& runs, const std::string& step) {
    std::vector<double> v;
    for (const auto& r : runs)
        if (r.stepMs.count(step)) v.push_back(r.stepMs.at(step));
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string ratio(double ours, double bare) {
    if (ours < 0 || bare <= 0) return "   -";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ours / bare);
    return text;
}

void writeSshConfig(const fs::path& home, int hosts) {
    fs::create_directories(home / ".ssh");
    std::ofstream config(home / ".ssh" / "config");
    for (int i = 0; i < hosts; ++i)
        config << "Host host" << i << "\n  HostName 10.1." << i / 250 << "." << i % 250 + 1 << "\n  User admin\n"
               << (i % 3 == 0 ? "  Port 2222\n" : "") << (i % 5 == 0 ? "  IdentityFile ~/.ssh/id_ed25519\n" : "");
}

// The first-run wizard's cost to the first frame: the same HOME (1,000 hosts, an agent), a first run against one
// whose first run is completed, interleaved.
int wizardBench(int runs, const std::string& program) {
    test::TempDir homeDir{"ovrin-startup-home"};
    writeSshConfig(homeDir.path(), 1000);
    const fs::path socket = homeDir / "agent.sock";
    test::Subprocess agent({"ssh-agent", "-D", "-a", socket.string()}, true);
    for (int i = 0; i < 1000 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(socket)) {
        std::fprintf(stderr, "StartupBench: ssh-agent did not start\n");
        return 1;
    }
    test::ScopedEnv home("HOME", homeDir.path().string());
    test::ScopedEnv sock("SSH_AUTH_SOCK", socket.string());
    const char* const names[] = {"completed", "first run"};
    std::vector<Run> results[2];
    int unexpected = 0;
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            const int which = (i + k) % 2;
            test::TempDir dir{"ovrin-startup"};
            const fs::path config = dir / "config";
            fs::create_directories(config);
            if (which == 0) std::ofstream(config / "settings.json") << "{\"general.first_run_completed\": true}\n";
            results[which].push_back(startOnce({program}, config));
            // The wizard opens on the first run only, with its logo: a run of the other kind is counted apart.
            std::ifstream log(config / "logs" / "ovrin.log");
            const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            const bool opened = text.find("First run: the welcome wizard opens") != std::string::npos;
            if (opened != (which == 1) || text.find("Loaded first-run logo") == std::string::npos) ++unexpected;
        }
    }
    std::printf("1,000 hosts in ~/.ssh/config and an agent: exec to the first frame, medians of %d interleaved runs\n",
                runs);
    std::printf("%-10s %10s %10s %12s\n", "", "mapped ms", "painted ms", "presented ms");
    for (int k = 0; k < 2; ++k)
        std::printf("%-10s %10.1f %10.1f %12.1f\n", names[k], median(results[k], &Run::mappedMs),
                    median(results[k], &Run::paintedMs), median(results[k], &Run::presentedMs));
    const double base = median(results[0], &Run::presentedMs), wizard = median(results[1], &Run::presentedMs);
    const double basePainted = median(results[0], &Run::paintedMs), wizardPainted = median(results[1], &Run::paintedMs);
    std::printf("first run / completed: presented %s (%+.1f ms), painted %s (%+.1f ms); goal under +30 ms\n",
                ratio(wizard, base).c_str(), wizard - base, ratio(wizardPainted, basePainted).c_str(),
                wizardPainted - basePainted);
    if (unexpected) std::printf("%d runs did not show the wizard as their kind should (or lacked the logo)\n", unexpected);
    std::printf("\nthe program's steps, median ms after \"Ovrin starting\" (completed, first run):\n");
    for (const auto& step : kSteps)
        std::printf("    %-36s %7.1f %7.1f\n", step.c_str(), medianStep(results[0], step), medianStep(results[1], step));
    std::printf("\nper run presented ms:\n");
    for (int k = 0; k < 2; ++k) {
        std::printf("  %-10s", names[k]);
        for (const auto& r : results[k]) std::printf(" %.0f", r.presentedMs);
        std::printf("\n");
    }
    agent.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool wizard = argc > 1 && std::string(argv[1]) == "wizard";
    if (wizard) {
        --argc;
        ++argv;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string program = argc > 2 ? argv[2] : std::string(OVRIN_BENCH_BINARY_DIR) + "/ovrin";
    const std::string bare = std::string(OVRIN_BENCH_BINARY_DIR) + "/bench/StartupBareWindow";
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "StartupBench needs a display (DISPLAY=:N under Xvfb)\n");
        return 1;
    }
    if (!ScreenWatch().usable()) {
        std::fprintf(stderr, "StartupBench needs an X display with the DAMAGE extension\n");
        return 1;
    }
    if (wizard) return wizardBench(runs, program);
    // The bare window twice (clear and swap; and one shader program drawing one textured quad first, the least a
    // program drawing text with shaders pays), then the program twice.
    const char* const names[] = {"bare window", "bare + 1 shader", "fresh folder", "500 profiles"};
    constexpr int kKinds = 4;
    std::vector<Run> results[kKinds];
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < kKinds; ++k) {
            const int which = (i + k) % kKinds;
            test::TempDir dir{"ovrin-startup"};
            const fs::path config = dir / "config";
            test::ScopedEnv home("HOME", dir.path().string());
            if (which == 3) fillProfiles(config, 500);
            std::vector<std::string> argv{which < 2 ? bare : program};
            if (which == 1) argv.push_back("--text");
            results[which].push_back(startOnce(argv, config));
        }
    }
    std::printf("exec to first mapped window and to first painted frame, medians of %d interleaved runs\n", runs);
    std::printf("%-16s %10s %10s %12s %9s %9s %12s\n", "", "mapped ms", "painted ms", "presented ms", "mapped", "painted",
                "painted/1sh");
    const double bareMapped = median(results[0], &Run::mappedMs), barePainted = median(results[0], &Run::paintedMs);
    const double shaderPainted = median(results[1], &Run::paintedMs);
    for (int k = 0; k < kKinds; ++k) {
        const double mapped = median(results[k], &Run::mappedMs), painted = median(results[k], &Run::paintedMs);
        std::printf("%-16s %10.1f %10.1f %12.1f %9s %9s %12s\n", names[k], mapped, painted,
                    median(results[k], &Run::presentedMs), ratio(mapped, bareMapped).c_str(),
                    ratio(painted, barePainted).c_str(), ratio(painted, shaderPainted).c_str());
    }
    for (int k = 0; k < kKinds; ++k) {
        int missed = 0;
        for (const auto& r : results[k]) missed += r.paintedMs < 0 ? 1 : 0;
        if (missed) std::printf("%s: %d of %d runs showed no painted window within 30 s\n", names[k], missed, runs);
    }
    std::printf("(ratios to the bare window, goal <= 1.10x; the last column to the bare window drawing with one shader)\n\n");
    std::printf("the program's steps, median ms after \"Ovrin starting\" (fresh folder, 500 profiles):\n");
    std::printf("    %-36s %7.1f %7.1f\n", kExecStep.c_str(), medianStep(results[2], kExecStep),
                medianStep(results[3], kExecStep));
    for (const auto& step : kSteps) {
        std::printf("    %-36s %7.1f %7.1f\n", step.c_str(), medianStep(results[2], step),
                    medianStep(results[3], step));
    }
    std::printf("\nper run painted ms:\n");
    for (int k = 0; k < kKinds; ++k) {
        std::printf("  %-14s", names[k]);
        for (const auto& r : results[k]) std::printf(" %.0f", r.paintedMs);
        std::printf("\n");
    }
    return 0;
}
