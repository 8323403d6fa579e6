// What the main loop's per-iteration session work costs while every session idles: drainAllInbound plus
// tickReconnections, with 1, 10 and 50 live sessions on a local sshd (one tab each, nothing printed).
//
// Usage: LoopTickBench [iterations]
#include "bench/terminal/CatFixture.h"
#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "terminal/FontManager.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace ovrin;
using Clock = std::chrono::steady_clock;

namespace {

bool allConnected(TabManager& tabs) {
    bool all = true;
    for (const auto& tab : tabs.tabs()) {
        auto* content = TabManager::terminalContentOf(tab.get());
        if (!content || !content->root) continue;
        content->root->forEachTerminalPane([&](TerminalPane& pane) { all = all && pane.connected; });
    }
    return all;
}

} // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    auto server = catbench::startServer();
    if (!server) return 1;
    test::TempDir dir("ovrin-tick-bench");
    std::filesystem::create_directories(dir.path() / "home" / ".ssh");
    setenv("HOME", (dir.path() / "home").c_str(), 1);

    EventBus bus;
    CommandRegistry commands;
    ConnectionDb connections((dir.path() / "connections.db").string());
    SettingsManager settings((dir.path() / "settings.json").string(), &bus);
    settings.addSection(makeTerminalSettings({"default-dark"}));
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    FontManager fonts(14.0f, std::string(bin ? bin : OVRIN_BENCH_BINARY_DIR) + "/assets/fonts/JetBrainsMono-Regular.ttf");
    TabManager tabs(fonts, bus, connections, commands, settings, nullptr, {});
    ConnectionProfile p;
    p.name = "bench";
    p.hostname = server->host();
    p.port = server->port();
    p.username = server->user();
    p.keyPath = server->userKey().string();
    const int id = connections.createProfile(p);

    for (const int panes : {1, 10, 50}) {
        // A few logins at a time: sshd drops unauthenticated connections beyond its start-up limit.
        while (static_cast<int>(tabs.tabCount()) < panes) {
            for (int i = 0; i < 5 && static_cast<int>(tabs.tabCount()) < panes; ++i)
                bus.publish(Events::ConnectRequest{id});
            const auto deadline = Clock::now() + std::chrono::minutes(2);
            while (!allConnected(tabs) && Clock::now() < deadline) {
                tabs.drainAllInbound();
                tabs.tickReconnections(0.01f);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!allConnected(tabs)) {
                std::fprintf(stderr, "not every session connected\n");
                return 1;
            }
        }
        // The shells print their prompts; then they idle.
        for (int i = 0; i < 200; ++i) {
            tabs.drainAllInbound();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto start = Clock::now();
        for (int i = 0; i < iterations; ++i) {
            tabs.drainAllInbound();
            tabs.tickReconnections(0.0f);
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
        std::printf("%2d idle live pane(s): drain + reconnect tick %.2f us per loop iteration (%d iterations)\n",
                    panes, us, iterations);
    }
    return 0;
}
