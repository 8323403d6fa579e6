// What an idle live session costs: the real program with one SSH session open on a local sshd, its terminal
// focused (cursor blinking), nothing typed and nothing printed. Two runs differ only in how long they idle (a
// short and a long wait); the difference of their CPU time, main-loop wake-ups and presented frames is the cost
// of the extra idle seconds.
//
// Usage: IdleSessionBench [seconds] [program]   (needs a display — DISPLAY=:N under Xvfb; program defaults to the
// build's ovrin, and may be another build of it, for before/after figures in one run)

#include "bench/BenchSupport.h"
#include "bench/terminal/CatFixture.h"
#include "connections/ConnectionDb.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

struct Cost {
    double cpuSeconds = 0;
    std::map<std::string, double> metrics;
};

std::optional<Cost> run(const test::SshdServer& server, const fs::path& program, const fs::path& work, int idleMs,
                        int number) {
    const fs::path config = work / ("run-" + std::to_string(number));
    const fs::path home = work / "home";
    fs::create_directories(config);
    fs::create_directories(home / ".ssh");
    {
        ConnectionProfile p = ovrin::test::keyProfile(server, "bench");
        ConnectionDb db((config / "connections.db").string());
        db.createProfile(p);
    }
    // The profile's row double-clicked, then a click into the terminal to focus it, then the idle wait.
    const fs::path script = work / ("script-" + std::to_string(number) + ".txt");
    test::writeFile(script, "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaitms 6000\nclick 800 300\n"
                            "waitms " + std::to_string(idleMs) + "\nquit\n");
    test::ScopedEnv e1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv e2("OVRIN_UITEST", script.string());
    test::ScopedEnv e3("HOME", home.string());
    test::Subprocess p({program.string()}, true);
    std::string line;
    bool connected = false;
    while (p.readLine(line, 120000)) {
        if (line.find("SSH: Connected to") != std::string::npos) connected = true;
        if (line.find("Metrics at exit") != std::string::npos) break;
    }
    Cost cost;
    cost.cpuSeconds = bench::processCpuSeconds(p.pid());
    p.stop();
    cost.metrics = test::loggedMetrics(test::readFile(config / "logs" / "ovrin.log"), "Metrics at exit: ");
    if (!connected || cost.metrics.empty()) {
        std::fprintf(stderr, "run failed; see %s\n", (config / "logs" / "ovrin.log").c_str());
        return std::nullopt;
    }
    return cost;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const fs::path program = argc > 2 ? fs::path(argv[2]) : fs::path(OVRIN_BENCH_BINARY_DIR) / "ovrin";
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display (DISPLAY=:N under Xvfb)\n");
        return 1;
    }
    auto server = catbench::startServer();
    if (!server) return 1;
    test::TempDir dir("ovrin-idle-session");
    const auto shortRun = run(*server, program, dir.path(), 1000, 1);
    const auto longRun = run(*server, program, dir.path(), 1000 + seconds * 1000, 2);
    if (!shortRun || !longRun) return 1;
    auto diff = [&](const char* name) { return longRun->metrics.at(name) - shortRun->metrics.at(name); };
    std::printf("%s, one live session focused, idle %d s: CPU %.2f s, main.loop.wakeups %.0f, "
                "main.frames.presented %.0f, main.wake_events %.0f\n",
                program.c_str(), seconds, longRun->cpuSeconds - shortRun->cpuSeconds, diff("main.loop.wakeups"),
                diff("main.frames.presented"), longRun->metrics.count("main.wake_events") ? diff("main.wake_events") : 0.0);
    return 0;
}
