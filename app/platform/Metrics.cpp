/*
 * Registers counters by name and turns their running totals into per-second rates. One mutex
 * guards the list and the snapshot baseline, while increments through the handed-out pointers
 * bypass it.
 */
#include "app/platform/Metrics.h"

#include <algorithm>

namespace ovrin {

Metrics& Metrics::instance() {
    static Metrics metrics;
    return metrics;
}

std::atomic<uint64_t>* Metrics::counter(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (auto& e : counters_) {
        if (e.name == name) return &e.value;
    }
    // Growing a deque at its end moves no element, so pointers handed out earlier stay valid.
    return &counters_.emplace_back(name).value;
}

std::vector<Metrics::Sample> Metrics::snapshot(uint64_t nowMs) {
    std::lock_guard lock(mutex_);
    const uint64_t elapsed = (hasSnapshot_ && lastSnapshotMs_ < nowMs) ? nowMs - lastSnapshotMs_ : 0;
    std::vector<Sample> out;
    out.reserve(counters_.size());
    for (auto& e : counters_) {
        const uint64_t v = e.value.load();
        // A counter that went from 100 to 150 within 2000 ms gives 25.0.
        const double rate = elapsed ? static_cast<double>(v - e.lastValue) * 1000.0 / static_cast<double>(elapsed) : 0.0;
        e.lastValue = v;
        out.push_back({e.name, v, rate});
    }
    lastSnapshotMs_ = nowMs;
    hasSnapshot_ = true;
    std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
    return out;
}

} // namespace ovrin
