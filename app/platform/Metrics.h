#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin {

// Process-wide named counters. Look a counter up once, keep the pointer, increment it lock-free from any thread.
class Metrics final {
public:
    struct Sample {
        std::string name;
        uint64_t value = 0;
        double ratePerSecond = 0.0;
    };

    static Metrics& instance();

    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // The counter's address stays valid for the life of the process.
    std::atomic<uint64_t>* counter(const std::string& name);
    // Every counter sorted by name, with its rate since the previous snapshot (0.0 on the first).
    std::vector<Sample> snapshot(uint64_t nowMs);

private:
    Metrics() = default;

    struct Entry {
        explicit Entry(std::string n) : name(std::move(n)) {}
        std::string name;
        std::atomic<uint64_t> value{0};
        uint64_t lastValue = 0;
    };

    std::mutex mutex_;
    std::deque<Entry> counters_;
    uint64_t lastSnapshotMs_ = 0;
    bool hasSnapshot_ = false;
};

} // namespace ovrin
