#pragma once

#include "app/platform/Metrics.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ovrin {

// What the power statistics card shows: the process-wide counters with their rates, refreshed at most every
// 500 ms while the card is visible. UI thread only; the counters themselves are read under the registry's lock.
class PowerStatsModel final {
public:
    static constexpr uint64_t kRefreshMs = 500;

    bool visible = false;
    // Steady-clock milliseconds of the last snapshot; 0 = never.
    uint64_t lastRefreshMs = 0;
    std::vector<Metrics::Sample> snapshot;
    // Where the time comes from; the steady clock unless a test sets its own.
    std::function<uint64_t()> clock = steadyMs;

    // Takes a new snapshot unless the last one is younger than 500 ms; true when it did.
    bool refreshSnapshot();

    static uint64_t steadyMs();
};

// "%.1f/s" below 100 per second, "%.0f/s" from there.
std::string formatRate(double perSecond);

} // namespace ovrin
