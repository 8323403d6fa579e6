#pragma once

#include "app/EventBus.h"
#include "app/commands/CommandRegistry.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "terminal/FontManager.h"
#include "terminal/tabs/TabManager.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {
class TerminalEmulator;
}

namespace ovrin::test {

// The services a tab manager lives among, on a fresh configuration folder with HOME inside it.
struct TabManagerWorld {
    explicit TabManagerWorld(TabManager::VpnStateSource vpn = {});

    TempDir dir{"ovrin-tabs"};
    ScopedEnv home;
    EventBus bus;
    CommandRegistry commands;
    ConnectionDb connections;
    InMemoryCredentialStore credentials;
    SettingsManager settings;
    FontManager fonts;
    std::unique_ptr<TabManager> tabs;
};

// Runs the main loop's per-iteration work until `done` holds or the time is up; false on time-out. The default
// allows for a login and a shell prompt on a machine whose every core is busy, which can take minutes.
bool pumpUntil(TabManager& tabs, const std::function<bool()>& done, int timeoutMs = 300000);

// The emulator's visible rows, one line each.
std::string screenText(const TerminalEmulator& emu);
// The text cut at its line feeds.
std::vector<std::string> lines(const std::string& text);

} // namespace ovrin::test
