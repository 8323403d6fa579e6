// How long the program takes from being started to its first painted frame, as a user starts it (no UI-test
// switch: the real credential store, the real window), with a fresh configuration folder and with one holding
// 500 saved profiles. Each run starts the program, waits for the "First frame presented" log line on its error
// output, then ends it with SIGTERM; the wall time to that line is the figure. The program's own log gives the
// breakdown between its start-up steps.
//
// Usage: StartupBench [runs] [program]   (needs a display — DISPLAY=:N under Xvfb; program defaults to the build's
// ovrin, and may be another build of it)

#include "connections/ConnectionDb.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The log lines that mark the steps of a start, in the order they come.
const std::vector<std::string> kSteps = {"Ovrin starting", "Initializing SDL", "Window created", "Entering main loop",
                                         "First frame presented"};

// Milliseconds of the day of a log line "[2024-01-01 12:00:00.123] ...".
double stampMs(const std::string& line) {
    if (line.size() < 25 || line[0] != '[') return -1;
    const int h = std::stoi(line.substr(12, 2)), m = std::stoi(line.substr(15, 2)), s = std::stoi(line.substr(18, 2));
    const int ms = std::stoi(line.substr(21, 3));
    return ((h * 60 + m) * 60 + s) * 1000.0 + ms;
}

struct Run {
    double toFirstFrameMs = -1;
    std::map<std::string, double> stepMs;  // each step's time after "Ovrin starting"
};

Run startOnce(const std::string& program, const fs::path& config) {
    Run run;
    test::ScopedEnv c("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv a("SDL_AUDIODRIVER", "dummy");
    const auto start = Clock::now();
    test::Subprocess p({program}, true);
    std::string line;
    while (p.readLine(line, 30000)) {
        if (line.find("First frame presented") == std::string::npos) continue;
        run.toFirstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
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

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const std::string& name, const std::vector<Run>& runs) {
    std::vector<double> total;
    for (const auto& r : runs) total.push_back(r.toFirstFrameMs);
    std::printf("%-14s start to first frame: median %6.1f ms (min %6.1f, max %6.1f, %zu runs)\n", name.c_str(),
                median(total), *std::min_element(total.begin(), total.end()),
                *std::max_element(total.begin(), total.end()), runs.size());
    for (const auto& step : kSteps) {
        std::vector<double> at;
        for (const auto& r : runs)
            if (r.stepMs.count(step)) at.push_back(r.stepMs.at(step));
        std::printf("    %-24s %6.1f ms after \"Ovrin starting\"\n", step.c_str(), median(at));
    }
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string program = argc > 2 ? argv[2] : std::string(OVRIN_BENCH_BINARY_DIR) + "/ovrin";
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "StartupBench needs a display (DISPLAY=:N under Xvfb)\n");
        return 1;
    }
    for (const int profiles : {0, 500}) {
        std::vector<Run> results;
        for (int i = 0; i < runs; ++i) {
            test::TempDir dir{"ovrin-startup"};
            const fs::path config = dir / "config";
            test::ScopedEnv home("HOME", dir.path().string());
            if (profiles > 0) fillProfiles(config, profiles);
            results.push_back(startOnce(program, config));
        }
        report(profiles ? "500 profiles" : "fresh folder", results);
    }
    return 0;
}
