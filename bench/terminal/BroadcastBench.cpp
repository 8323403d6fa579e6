// What one typed key costs while input broadcast is on: 100 terminal panes in a tab manager, each holding an
// unstarted SSH transport (its send is the production path: the outbound ring and the network thread's wake-up
// pipe; no network thread drains it), and a key typed into the first pane through the tab manager's text path.
// Printed: nanoseconds per keystroke with broadcast off, on for every pane, and on for a group of ten.
//
// Usage: BroadcastBench [keystrokes]   (default 20000; at most 60000, so the rings never fill)

#include "bench/terminal/CatFixture.h"
#include "app/EventBus.h"
#include "app/commands/CommandRegistry.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "ssh/SshTransport.h"
#include "terminal/FontManager.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/BroadcastInput.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"
#include "tests/support/TempDir.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace ovrin;

namespace {

constexpr int kPanes = 100;

struct World {
    test::TempDir dir{"ovrin-broadcast-bench"};
    EventBus bus;
    CommandRegistry commands;
    ConnectionDb connections{(dir.path() / "connections.db").string()};
    SettingsManager settings{(dir.path() / "settings.json").string(), &bus};
    FontManager fonts{14.0f, std::string(OVRIN_BENCH_BINARY_DIR) + "/assets/fonts/JetBrainsMono-Regular.ttf"};
    std::unique_ptr<TabManager> tabs;
    BroadcastInput broadcast;
    std::vector<TerminalPane*> panes;

    World() {
        catbench::addTabManagerSettings(settings);
        // A profile that needs a VPN, with none up: its panes open without a connect worker.
        tabs = std::make_unique<TabManager>(fonts, bus, connections, commands, settings, nullptr, [] { return 0; });
        tabs->setBroadcast(&broadcast);
        ConnectionProfile p;
        p.name = "bench";
        p.hostname = "127.0.0.1";
        p.port = 1;
        p.username = "bench";
        p.requireVpn = true;
        p.id = connections.createProfile(p);
        for (int i = 0; i < kPanes; ++i) tabs->openTerminalTab(p);
        for (uint32_t id = 1; panes.size() < kPanes && id < 10 * kPanes; ++id)
            if (TerminalPane* pane = tabs->findTerminalPane(id)) panes.push_back(pane);
        for (TerminalPane* pane : panes) makeLive(*pane);
        tabs->activateTab(tabs->tabs().front()->id);
    }

    // What the tab manager does for a connected session, on a transport without a peer.
    void makeLive(TerminalPane& pane) {
        pane.transport = std::make_unique<SshTransport>(nullptr, nullptr);
        pane.connected = true;
        pane.state = TerminalPane::Connected;
        SshTransport* transport = pane.transport.get();
        TabManager* manager = tabs.get();
        const uint32_t id = pane.paneId;
        pane.emulator->setOutputCallback([manager, transport, id](const char* bytes, size_t length) {
            transport->send(bytes, length);
            manager->forwardBroadcastInput(id, bytes, length);
        });
    }
};

double nsPerKey(World& w, int keys) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < keys; ++i) w.tabs->handleTextInput("x");
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / keys;
}

} // namespace

int main(int argc, char* argv[]) {
    const int keys = std::clamp(argc > 1 ? std::atoi(argv[1]) : 20000, 3, 60000) / 3;
    spdlog::set_level(spdlog::level::err);
    World w;
    if (w.panes.size() != static_cast<size_t>(kPanes) || w.tabs->focusedTerminalPane() != w.panes.front()) {
        std::fprintf(stderr, "setup failed: %zu panes\n", w.panes.size());
        return 1;
    }
    const double off = nsPerKey(w, keys);
    w.broadcast.start(w.broadcast.computeTargets(w.tabs->broadcastPanes(false), w.panes.front()->paneId),
                      w.panes.front()->paneId);
    const double all = nsPerKey(w, keys);
    for (int i = 1; i <= 10; ++i) w.tabs->toggleBroadcastMember(w.panes[static_cast<size_t>(i)]->paneId);
    const double group = nsPerKey(w, keys);
    std::printf("panes: %d, keystrokes per case: %d\n", kPanes, keys);
    std::printf("broadcast off:            %8.0f ns/keystroke\n", off);
    std::printf("broadcast on, 99 targets: %8.0f ns/keystroke\n", all);
    std::printf("broadcast on, group of 10:%8.0f ns/keystroke\n", group);
    return 0;
}
