// Bytes per second through TerminalEmulator::write for a dense 50 MB mix of text and SGR colour sequences, and
// the same input through bare libvterm (the floor). Input is fed in 16 KiB chunks, the size of one inbound drain.
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"

#include <spdlog/spdlog.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace {

constexpr size_t kTotal = 50u << 20;
constexpr size_t kChunk = 16u << 10;

std::string makeInput() {
    std::mt19937 rng(42);
    const char* words[] = {"error", "warning:", "/var/log/syslog", "connection", "caf\xc3\xa9", "ok", "12345",
                           "\xe2\x94\x80\xe2\x94\x80", "retrying", "[INFO]", "\xc3\xbc" "ber", "done."};
    std::string s;
    s.reserve(kTotal + 256);
    char buf[64];
    int column = 0;
    while (s.size() < kTotal) {
        switch (rng() % 6) {
        case 0: std::snprintf(buf, sizeof buf, "\x1b[%um", 31 + rng() % 7); break;
        case 1: std::snprintf(buf, sizeof buf, "\x1b[1;%um", 91 + rng() % 7); break;
        case 2: std::snprintf(buf, sizeof buf, "\x1b[38;5;%um", rng() % 256); break;
        case 3: std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%um", rng() % 256, rng() % 256, rng() % 256); break;
        case 4: std::snprintf(buf, sizeof buf, "\x1b[0m"); break;
        default: buf[0] = 0; break;
        }
        s += buf;
        const char* w = words[rng() % std::size(words)];
        s += w;
        s += ' ';
        column += static_cast<int>(std::char_traits<char>::length(w)) + 1;
        if (column > 70 || rng() % 13 == 0) {
            s += "\x1b[0m\r\n";
            column = 0;
        }
    }
    return s;
}

double bestSeconds(const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void report(const char* name, size_t bytes, double seconds) {
    std::printf("%-40s %8.1f MB/s  (%.3f s for %.1f MB)\n", name, bytes / seconds / 1e6, seconds, bytes / 1e6);
}

} // namespace

int main() {
    spdlog::set_level(spdlog::level::warn);
    const std::string input = makeInput();

    const auto bareRun = [&](const VTermScreenCallbacks* callbacks) {
      return bestSeconds([&] {
        VTerm* vt = vterm_new(50, 200);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        if (callbacks) vterm_screen_set_callbacks(screen, callbacks, nullptr);
        vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        for (size_t off = 0; off < input.size(); off += kChunk) {
            vterm_input_write(vt, input.data() + off, std::min(kChunk, input.size() - off));
            vterm_screen_flush_damage(screen);
        }
        vterm_free(vt);
      });
    };
    const double bare = bareRun(nullptr);
    report("bare libvterm (floor)", input.size(), bare);
    // The same with callbacks that do nothing: what libvterm itself spends once anyone listens for damage.
    static const VTermScreenCallbacks noop = {
        [](VTermRect, void*) { return 0; }, nullptr, [](VTermPos, VTermPos, int, void*) { return 0; },
        [](VTermProp, VTermValue*, void*) { return 0; }, [](void*) { return 0; }, [](int, int, void*) { return 0; },
        nullptr, nullptr};
    report("bare libvterm, no-op screen callbacks", input.size(), bareRun(&noop));

    const auto emulatorRun = [&](bool withScrollback) {
        return bestSeconds([&] {
            ovrin::Scrollback sb(10000);
            ovrin::TerminalEmulator emu(50, 200);
            if (withScrollback) emu.setScrollback(&sb);
            for (size_t off = 0; off < input.size(); off += kChunk)
                emu.write(input.data() + off, std::min(kChunk, input.size() - off));
        });
    };
    const double plain = emulatorRun(false);
    report("TerminalEmulator::write", input.size(), plain);
    const double withHistory = emulatorRun(true);
    report("TerminalEmulator::write + scrollback", input.size(), withHistory);
    std::printf("ratio emulator / floor: %.2f (with scrollback %.2f)\n", plain / bare, withHistory / bare);
}
