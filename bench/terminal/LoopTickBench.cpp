// What idle live sessions cost the main loop, with 1, 10 and 50 panes each holding a real SSH session to a local
// sshd:
// - in this process, the time one loop iteration spends in the tab manager's drain of received bytes and its
//   reconnect tick (nothing arrives, nothing reconnects: the cost of looking);
// - with a display (DISPLAY=:N under Xvfb), the real program restoring that many saved tabs and idling with the
//   last one shown: its main-loop wake-ups per second over the idle stretch.
//
// Usage: LoopTickBench [idle seconds for the program, default 20] [program, default the build's ovrin]

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "bench/terminal/CatFixture.h"
#include "tests/support/SshTestHome.h"
#include "connections/ConnectionDb.h"
#include "terminal/FontManager.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPaneCounts[] = {1, 10, 50};
constexpr int kIterations = 3000;
constexpr int kWarmUp = 300;

struct Figures {
    double medianUs = 0, meanUs = 0, p99Us = 0;
};

Figures timeIterations(TabManager& tabs) {
    std::vector<double> us;
    us.reserve(kIterations);
    for (int i = 0; i < kWarmUp + kIterations; ++i) {
        const auto start = Clock::now();
        tabs.drainAllInbound();
        tabs.tickReconnections(0.016f);
        const auto end = Clock::now();
        if (i >= kWarmUp) us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // A loop turn has the rest of its work and a sleep between two of these.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::sort(us.begin(), us.end());
    Figures f;
    f.medianUs = us[us.size() / 2];
    f.meanUs = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    f.p99Us = us[us.size() * 99 / 100];
    return f;
}

bool waitForConnected(TabManager& tabs, size_t want) {
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (Clock::now() < deadline) {
        tabs.drainAllInbound();
        tabs.tickReconnections(0.01f);
        size_t connected = 0, failed = 0;
        for (const auto& tab : tabs.tabs()) {  // one pane a tab
            const TerminalTabContent* content = TabManager::terminalContentOf(tab.get());
            const TerminalPane* pane = content ? content->focusedPane() : nullptr;
            if (!pane) continue;
            if (pane->connected) ++connected;
            else if (pane->state == TerminalPane::Disconnected || pane->state == TerminalPane::ReconnectFailed)
                ++failed;
        }
        if (failed) {
            std::fprintf(stderr, "%zu pane(s) failed to connect\n", failed);
            return false;
        }
        if (connected >= want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "panes did not connect in time\n");
    return false;
}

// Lets the login banners and prompts arrive and be drained, so the timed turns find nothing to read.
void settle(TabManager& tabs) {
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
        tabs.drainAllInbound();
        tabs.tickReconnections(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int inProcess(const test::SshdServer& server) {
    test::TempDir dir("ovrin-loop-tick");
    fs::create_directories(dir.path() / "home" / ".ssh");
    setenv("HOME", (dir.path() / "home").c_str(), 1);
    EventBus bus;
    CommandRegistry commands;
    ConnectionDb connections((dir.path() / "connections.db").string());
    SettingsManager settings((dir.path() / "settings.json").string(), &bus);
    catbench::addTabManagerSettings(settings);
    FontManager fonts(14.0f, std::string(OVRIN_BENCH_BINARY_DIR) + "/assets/fonts/JetBrainsMono-Regular.ttf");
    TabManager tabs(fonts, bus, connections, commands, settings, nullptr, {});
    const int profileId = connections.createProfile(test::keyProfile(server, "bench"));
    size_t open = 0;
    for (int count : kPaneCounts) {
        for (; open < static_cast<size_t>(count); ++open) bus.publish(Events::ConnectRequest{profileId});
        if (!waitForConnected(tabs, open)) return 1;
        settle(tabs);
        const Figures f = timeIterations(tabs);
        std::printf("drain + reconnect tick, %2d idle live pane(s): median %.2f us, mean %.2f us, p99 %.2f us "
                    "per iteration (%d iterations)\n",
                    count, f.medianUs, f.meanUs, f.p99Us, kIterations);
        std::fflush(stdout);
    }
    return 0;
}

// The program restores `count` saved tabs of the profile, waits until every one is connected and quiet, then
// idles `idleSeconds` between two "metrics" lines.
int programRun(const test::SshdServer& server, const fs::path& work, int count, int idleSeconds) {
    const fs::path home = work / "home";
    fs::create_directories(home / ".ssh");
    test::ProgramUnderTest program(work, home);
    int profileId = 0;
    {
        ConnectionDb db((program.config() / "connections.db").string());
        profileId = db.createProfile(test::keyProfile(server, "bench"));
    }
    std::string tabs;
    for (int i = 0; i < count; ++i) {
        if (i) tabs += ",";
        tabs += "{\"kind\":\"terminal\",\"profileId\":" + std::to_string(profileId) +
                ",\"focusedPaneIndex\":0,\"splitTree\":{\"type\":\"leaf\",\"kind\":\"terminal\",\"profileId\":" +
                std::to_string(profileId) + "}}";
    }
    test::writeFile(program.config() / "window-state.json",
                    "{\"activeTabIndex\":" + std::to_string(count - 1) + ",\"tabs\":[" + tabs + "]}");
    const fs::path go = work / "go";
    program.start("waituntil 600000 file " + go.string() + "\nmetrics\nwaitms " + std::to_string(idleSeconds * 1000) +
                  "\nmetrics\nquit\n");
    if (!program.waitForLog("SSH: Connected to", 300000, static_cast<size_t>(count))) {
        std::fprintf(stderr, "program: not every pane connected; see %s\n", (program.config() / "logs").c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    test::writeFile(go, "");
    if (program.waitForExit(idleSeconds * 1000 + 120000) != 0) {
        std::fprintf(stderr, "program did not end cleanly\n");
        return 1;
    }
    const std::string log = program.log();
    const std::string marker = "Metrics now: ";
    const size_t second = log.rfind(marker);
    if (second == std::string::npos || log.find(marker) == second) {
        std::fprintf(stderr, "program: two metrics lines expected\n");
        return 1;
    }
    const auto before = test::loggedMetrics(log.substr(0, second), marker);
    const auto after = test::loggedMetrics(log, marker);
    auto rate = [&](const char* name) {
        const auto a = after.find(name), b = before.find(name);
        return a == after.end() || b == before.end() ? 0.0 : (a->second - b->second) / idleSeconds;
    };
    std::printf("program idle %d s, %2d live pane(s), last tab shown: main.loop.wakeups %.2f/s, "
                "main.frames.presented %.2f/s\n",
                idleSeconds, count, rate("main.loop.wakeups"), rate("main.frames.presented"));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (argc > 2) setenv("OVRIN_BINARY_DIR", argv[2], 1);
    else setenv("OVRIN_BINARY_DIR", OVRIN_BENCH_BINARY_DIR, 0);
    libssh2_init(0);
    std::string error;
    test::SshdServer::Options options;
    // Fifty logins start at once; sshd's default refuses some of them past ten unauthenticated connections. A
    // plain shell without the account's start-up files: fifty of those at once only measure their contention.
    options.extraConfig = "MaxStartups 200\nForceCommand /bin/sh\n";
    options.logLevel = "INFO";
    auto server = test::SshdServer::start(options, error);
    if (!server) {
        std::fprintf(stderr, "sshd: %s\n", error.c_str());
        return 1;
    }
    if (inProcess(*server) != 0) return 1;
    if (!std::getenv("DISPLAY")) {
        std::printf("no DISPLAY: the program's wake-ups were not measured\n");
        return 0;
    }
    test::TempDir dir("ovrin-loop-tick-program");
    for (int count : kPaneCounts)
        if (programRun(*server, dir.path() / ("panes-" + std::to_string(count)), count, idleSeconds) != 0) return 1;
    return 0;
}
