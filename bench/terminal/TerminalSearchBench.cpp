// What the terminal search costs the UI thread: a history of 100,000 lines of the mixed stream at 50 x 200 cells
// (the largest scrollback the settings allow), searched for two letters that appear in about one line of a hundred,
// a word that appears nowhere and a letter that matches nearly every line (held at the match cap). For each: the
// longest single update (one loop turn's slice of TerminalSearch::kCellBudget cells), the number of updates to the
// end, and the whole. Then the cost of one update while output streams in (a 16 KiB chunk per turn, the search
// open). Processor time, so other work on a shared machine disturbs the figures less. Usage: TerminalSearchBench
// [lines]
#include "bench/terminal/MixedStream.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalSearch.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void searchWhole(ovrin::Scrollback& sb, ovrin::TerminalEmulator& emu, const char* query) {
    ovrin::TerminalSearch search;
    search.open(query);
    double longest = 0, total = 0;
    int updates = 0;
    do {
        const double t0 = cpuSeconds();
        search.update(&sb, emu, emu.rows() - 1);
        const double took = cpuSeconds() - t0;
        longest = std::max(longest, took);
        total += took;
        ++updates;
    } while (search.scanning());
    std::printf("%-12s %7d matches%s  %4d updates  longest %6.2f ms  whole %7.1f ms\n", query, search.matchCount(),
                search.truncated() ? "+" : " ", updates, longest * 1e3, total * 1e3);
}

} // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    ovrin::Scrollback sb(lines);
    ovrin::TerminalEmulator emu(50, 200);
    emu.setScrollback(&sb);
    const std::string stream = catbench::mixedStream(static_cast<size_t>(lines) * 90, "\r\n");
    for (size_t at = 0; at < stream.size(); at += 16384)
        emu.write(stream.data() + at, std::min<size_t>(16384, stream.size() - at));
    std::printf("history %d rows of %d columns\n", sb.size(), emu.cols());
    searchWhole(sb, emu, "ab");
    searchWhole(sb, emu, "zzqqzz");
    searchWhole(sb, emu, "e");

    ovrin::TerminalSearch search;
    search.open("ab");
    while (search.scanning()) search.update(&sb, emu, emu.rows() - 1);
    double longest = 0, total = 0;
    int turns = 0;
    for (size_t at = 0; at < stream.size() && turns < 2000; at += 16384, ++turns) {
        emu.write(stream.data() + at, std::min<size_t>(16384, stream.size() - at));
        const double t0 = cpuSeconds();
        search.update(&sb, emu, emu.rows() - 1);
        const double took = cpuSeconds() - t0;
        longest = std::max(longest, took);
        total += took;
    }
    std::printf("streaming: %d turns of 16 KiB, update longest %.2f ms, mean %.3f ms, %d matches\n", turns,
                longest * 1e3, total * 1e3 / turns, search.matchCount());
    return 0;
}
