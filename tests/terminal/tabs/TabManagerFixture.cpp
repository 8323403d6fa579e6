/*
 * Builds a tab manager with real services on a temporary folder and drives it without a window.
 * Tests create a world, act on its tabs and then call the pump, which does the main loop's work on
 * the calling thread until a condition holds. The text helpers turn screens and files into lines
 * to compare.
 */
#include "tests/terminal/tabs/TabManagerFixture.h"

#include "app/settings/SettingsCatalogue.h"
#include "terminal/TerminalEmulator.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace ovrin::test {

namespace {

std::string makeHome(const TempDir& dir) {
    std::filesystem::create_directories(dir.path() / "home" / ".ssh");
    return (dir.path() / "home").string();
}

std::string terminalFontPath() {
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    return (std::filesystem::path(bin ? bin : ".") / "assets/fonts/JetBrainsMono-Regular.ttf").string();
}

} // namespace

// Members are built in the order the header declares them: the folder first, since HOME and the
// files lie in it, and the tab manager last, once the settings sections are added. It is therefore
// destroyed first.
TabManagerWorld::TabManagerWorld(TabManager::VpnStateSource vpn)
    : home("HOME", makeHome(dir)), connections((dir.path() / "connections.db").string()),
      settings((dir.path() / "settings.json").string(), &bus), fonts(14.0f, terminalFontPath()) {
    settings.addSection(makeTerminalSettings({"default-dark", "nord"}));
    settings.addSection(makeAppearanceSettings({"dark", "light"}, {}));
    settings.addSection(makePluginsSettings());
    tabs = std::make_unique<TabManager>(fonts, bus, connections, commands, settings, &credentials, std::move(vpn));
}

bool pumpUntil(TabManager& tabs, const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        tabs.drainAllInbound();
        tabs.tickReconnections(0.01f);
        // Checked after the work of the pass, so a result that has just been drained counts at
        // once.
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string screenText(const TerminalEmulator& emu) {
    std::string out;
    for (int r = 0; r < emu.rows(); ++r) out += emu.rowText(r) + "\n";
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

} // namespace ovrin::test
