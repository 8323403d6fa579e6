/*
 * Takes throttled snapshots of the process-wide metrics and formats rates for display.
 */
#include "shell/PowerStatsModel.h"

#include <chrono>
#include <cstdio>

namespace ovrin {

uint64_t PowerStatsModel::steadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count() /
                                 1000000);
}

bool PowerStatsModel::refreshSnapshot() {
    const uint64_t now = clock();
    // Zero means no snapshot yet, so the first call refreshes at once. After a refresh at 1000, a
    // call at 1499 returns false and one at 1500 refreshes.
    if (lastRefreshMs != 0 && now - lastRefreshMs < kRefreshMs) return false;
    lastRefreshMs = now;
    snapshot = Metrics::instance().snapshot(now);
    return true;
}

std::string formatRate(double perSecond) {
    char buf[64];
    std::snprintf(buf, sizeof buf, perSecond < 100 ? "%.1f/s" : "%.0f/s", perSecond);
    return buf;
}

} // namespace ovrin
