// End to end: `cat` of a 50 MB file in a remote shell on a local sshd, from the command leaving the tab manager
// until the last byte has been drained into the pane's emulator, against OpenSSH's client writing the same file
// to /dev/null (the floor: transport only, no terminal). Two files: text with colour escapes every few bytes, and
// the mixed stream of MixedStream.h.
#include "bench/terminal/CatFixture.h"
#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "terminal/FontManager.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"
#include "ssh/SshTransport.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace ovrin;
using Clock = std::chrono::steady_clock;

namespace {

// Looks at one row at a time, so text that wraps from one row onto the next is not found.
bool screenHas(const TerminalEmulator& emu, const std::string& text) {
    for (int r = 0; r < emu.rows(); ++r)
        if (emu.rowText(r).find(text) != std::string::npos) return true;
    return false;
}

} // namespace

int main() {
    auto server = catbench::startServer();
    if (!server) return 1;
    test::TempDir dir("ovrin-bench");
    std::filesystem::create_directories(dir.path() / "home" / ".ssh");
    // Set before the objects below are built, so whatever reads HOME from here on gets the
    // temporary directory rather than the account's own.
    setenv("HOME", (dir.path() / "home").c_str(), 1);
    const auto colourFile = server->dir() / "big.txt";
    const auto mixedFile = server->dir() / "mix.txt";
    if (!catbench::writeColouredText(colourFile) || !catbench::writeMixedText(mixedFile)) return 1;

    EventBus bus;
    CommandRegistry commands;
    ConnectionDb connections((dir.path() / "connections.db").string());
    SettingsManager settings((dir.path() / "settings.json").string(), &bus);
    catbench::addTabManagerSettings(settings);
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    FontManager fonts(14.0f, std::string(bin ? bin : ".") + "/assets/fonts/JetBrainsMono-Regular.ttf");
    // Declared after the objects it is given, so it is destroyed before them.
    TabManager tabs(fonts, bus, connections, commands, settings, nullptr, {});
    ConnectionProfile p;
    p.name = "bench";
    p.hostname = server->host();
    p.port = server->port();
    p.username = server->user();
    p.keyPath = server->userKey().string();
    bus.publish(Events::ConnectRequest{connections.createProfile(p)});
    // The pane is used straight after the publish, which therefore has to have opened the tab by
    // the time it returns.
    TerminalPane* pane = tabs.focusedTerminalPane();
    // Leaving Connecting may mean success or failure, so connected is tested after the loop.
    while (pane->state == TerminalPane::Connecting) {
        tabs.tickReconnections(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!pane->connected) {
        std::fprintf(stderr, "connect failed: %s\n", pane->statusMessage.c_str());
        return 1;
    }
    // The two calls take the same pair of numbers in opposite order. Emulator and remote terminal
    // must agree on the size, or the shell's output is laid out for a different screen.
    pane->emulator->resize(50, 200);
    pane->transport->requestResize(200, 50);
    tabs.sendTextToFocusedPane("stty -echo");
    // At least half a second of draining (100 turns of 5 ms), so that login output and the reply
    // to stty are not counted in the first cat.
    for (int i = 0; i < 100; ++i) {
        tabs.drainAllInbound();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const double mb = catbench::megabytes();
    const struct {
        const char* name;
        std::filesystem::path file;
    } streams[] = {{"colour escapes", colourFile}, {"mixed text", mixedFile}};
    int round = 0;
    for (const auto& stream : streams) {
        // Each cat ends with its own mark, so the screen of the one before cannot end the wait.
        const std::string mark = "CAT-DONE-" + std::to_string(++round);
        const auto start = Clock::now();
        // The shell computes the digit: round 1 sends CAT-DONE-$((1)) and prints CAT-DONE-1. The
        // command's own text thus never contains the mark, even if it is echoed. The bare echo
        // ends an unfinished last line, so the mark starts on a row of its own and cannot be split
        // by wrapping.
        tabs.sendTextToFocusedPane("cat " + stream.file.string() + "; echo; echo " + mark.substr(0, 9) + "$((" +
                                   std::to_string(round) + "))");
        while (!screenHas(*pane->emulator, mark)) {
            // Sleeps only when a drain brought nothing, so waiting does not slow a steady stream.
            if (!tabs.drainAllInbound()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (catbench::seconds(start, Clock::now()) > 600) return 1;
        }
        const double ours = catbench::seconds(start, Clock::now());

        // This time includes the client's start, connection and login, whereas the session above
        // was already open when its clock started.
        const auto floorStart = Clock::now();
        test::runCommand({"sh", "-c",
                          "ssh -q -T -i " + server->userKey().string() + " -p " + std::to_string(server->port()) +
                              " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null " + server->user() + "@" +
                              server->host() + " cat " + stream.file.string() + " < /dev/null > /dev/null"});
        const double floor = catbench::seconds(floorStart, Clock::now());

        std::printf("cat of %.0f MB of %s over SSH:\n", mb, stream.name);
        std::printf("  drained into the emulator: %.2f s (%.1f MB/s)\n", ours, mb / ours);
        std::printf("  OpenSSH client to /dev/null: %.2f s (%.1f MB/s)\n", floor, mb / floor);
        // Above 1 means slower than the plain client: 3 s against 2 s prints 1.50.
        std::printf("  ratio: %.2f\n", ours / floor);
    }
    return 0;
}
