// What the activity log's once-per-frame refresh costs with a full ring of 10,000 entries, in milliseconds per frame
// (median of 300 frames): copying and filtering the whole ring every frame, as the log did before it read the ring
// sink's sequence number, against the refresh now, on a quiet log and on a log that gains an entry every frame.
#include "app/platform/RingBufferSink.h"
#include "shell/log/ActivityLogContent.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 300;

double medianMs(const std::function<void()>& beforeFrame, const std::function<void()>& frame) {
    std::vector<double> ms;
    ms.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        beforeFrame();
        const auto start = std::chrono::steady_clock::now();
        frame();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(ms.begin(), ms.begin() + kFrames / 2, ms.end());
    return ms[kFrames / 2];
}

// The refresh as it was: a copy of every entry and a new row list, whether anything arrived or not.
struct CopyEveryFrame {
    ovrin::detail::RingBufferSink& sink;
    std::vector<ovrin::LogEntry> entries;
    std::vector<const ovrin::LogEntry*> rows;
    void refresh() {
        entries = sink.snapshot();
        rows.clear();
        for (const auto& e : entries)
            if (e.level >= 2) rows.push_back(&e);
    }
};

} // namespace

int main() {
    auto sink = std::make_shared<ovrin::detail::RingBufferSink>();
    spdlog::logger logger("bench", sink);
    logger.set_level(spdlog::level::trace);
    for (size_t i = 0; i < ovrin::detail::RingBufferSink::kCapacity; ++i) {
        if (i % 4 == 0) logger.debug("SSH: channel {} window adjust by {} bytes", i % 17, i * 31);
        else logger.info("SSH: Connected to user{}@host-{}.example.net:22 after {} ms", i % 9, i % 113, i % 700);
    }
    const auto nothing = [] {};
    int n = 0;
    const auto logOne = [&] {
        ++n;
        logger.info("Reconnect: attempt {} for pane {}", n, n % 7);
    };

    CopyEveryFrame before{*sink, {}, {}};
    const double beforeQuiet = medianMs(nothing, [&] { before.refresh(); });

    ovrin::ActivityLogContent log(*sink);
    log.refresh();
    const double afterQuiet = medianMs(nothing, [&] { log.refresh(); });
    const double afterBusy = medianMs(logOne, [&] { log.refresh(); });

    std::printf("activity log refresh at %zu entries, ms per frame (median of %d)\n",
                ovrin::detail::RingBufferSink::kCapacity, kFrames);
    std::printf("  before, copy and filter every frame: %.3f\n", beforeQuiet);
    std::printf("  after, no new entry:                 %.5f\n", afterQuiet);
    std::printf("  after, one new entry per frame:      %.3f\n", afterBusy);
    return 0;
}
