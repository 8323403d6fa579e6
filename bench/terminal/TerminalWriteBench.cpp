// Bytes per second through TerminalEmulator::write for two dense 50 MB streams at 26 x 108 cells: a mix of text and
// SGR colour sequences, and the cat benchmark's mixed stream (plain ASCII lines, coloured runs, UTF-8 with wide
// characters). Beside it, in the same run: bare libvterm with its own screen layer (with no listener, and with one
// that keeps a scrollback the way the emulator kept one over that layer). Input is fed in 16 KiB chunks, the size
// of one inbound drain. Usage: TerminalWriteBench [rows cols]
#include "bench/terminal/MixedStream.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "tests/terminal/LibvtermReference.h"

#include <spdlog/spdlog.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kTotal = 50u << 20;
constexpr size_t kChunk = 16u << 10;

std::string colourStream() {
    std::mt19937 rng(42);
    const char* words[] = {"error", "warning:", "/var/log/syslog", "connection", "caf\xc3\xa9", "ok", "12345",
                           "\xe2\x94\x80\xe2\x94\x80", "retrying", "[INFO]", "\xc3\xbc" "ber", "done."};
    std::string s;
    s.reserve(kTotal + 256);
    char buf[64];
    int column = 0;
    while (s.size() < kTotal) {
        switch (rng() % 6) {
        case 0: std::snprintf(buf, sizeof buf, "\x1b[%lum", 31 + rng() % 7); break;
        case 1: std::snprintf(buf, sizeof buf, "\x1b[1;%lum", 91 + rng() % 7); break;
        case 2: std::snprintf(buf, sizeof buf, "\x1b[38;5;%lum", rng() % 256); break;
        case 3: std::snprintf(buf, sizeof buf, "\x1b[38;2;%lu;%lu;%lum", rng() % 256, rng() % 256, rng() % 256); break;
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

// Processor time of this process, so other work on a shared machine disturbs the figures less.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double medianSeconds(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const double t0 = cpuSeconds();
        run();
        times.push_back(cpuSeconds() - t0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char* name, size_t bytes, double seconds, double reference) {
    std::printf("  %-46s %8.1f MB/s  %.3f s CPU  x%.2f\n", name, bytes / seconds / 1e6, seconds, seconds / reference);
}

void feed(const std::string& input, const std::function<void(const char*, size_t)>& write) {
    for (size_t off = 0; off < input.size(); off += kChunk) write(input.data() + off, std::min(kChunk, input.size() - off));
}

void benchStream(const char* title, const std::string& input, int rows, int cols) {
    std::printf("%s, %.1f MB at %d x %d (median of 5; x = time / libvterm screen + scrollback):\n", title,
                input.size() / 1e6, cols, rows);
    const double bare = medianSeconds([&] {
        VTerm* vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        feed(input, [&](const char* s, size_t n) {
            vterm_input_write(vt, s, n);
            vterm_screen_flush_damage(screen);
        });
        vterm_free(vt);
    });
    // libvterm's screen layer with a scrollback fed through its push callback: the emulator's path before it kept
    // a screen of its own.
    const double layered = medianSeconds([&] {
        ovrin::Scrollback sb(10000);
        ovrin::test::LibvtermReference ref(rows, cols, &sb);
        feed(input, [&](const char* s, size_t n) { ref.write(std::string_view(s, n)); });
    });
    const double plain = medianSeconds([&] {
        ovrin::TerminalEmulator emu(rows, cols);
        feed(input, [&](const char* s, size_t n) { emu.write(s, n); });
    });
    const double withHistory = medianSeconds([&] {
        ovrin::Scrollback sb(10000);
        ovrin::TerminalEmulator emu(rows, cols);
        emu.setScrollback(&sb);
        feed(input, [&](const char* s, size_t n) {
            emu.write(s, n);
            emu.takeDamage();
        });
    });
    report("bare libvterm screen, no listener", input.size(), bare, layered);
    report("libvterm screen + scrollback (the old path)", input.size(), layered, layered);
    report("TerminalEmulator::write", input.size(), plain, layered);
    report("TerminalEmulator::write + scrollback", input.size(), withHistory, layered);
}

} // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    const int rows = argc > 2 ? std::max(1, std::atoi(argv[1])) : 26;
    const int cols = argc > 2 ? std::max(1, std::atoi(argv[2])) : 108;
    benchStream("Colour escapes", colourStream(), rows, cols);
    benchStream("Mixed stream", catbench::mixedStream(kTotal, "\r\n"), rows, cols);
}
