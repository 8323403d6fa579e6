#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ovrin {

// A fixed 64 KiB byte ring for exactly one producer thread and one consumer thread, without locks. The two
// counters count bytes ever written and read; full and empty differ by their distance, so all 65,536 bytes hold.
class SpscByteRing final {
public:
    static constexpr size_t kCapacity = 65536;

    SpscByteRing() { std::memset(data_, 0, sizeof data_); }
    SpscByteRing(const SpscByteRing&) = delete;
    SpscByteRing& operator=(const SpscByteRing&) = delete;

    // Producer: copies as much as fits, returns that count.
    size_t write(const void* src, size_t length) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        const size_t n = std::min<size_t>(length, kCapacity - static_cast<size_t>(head - tail));
        if (n == 0) return 0;
        const size_t at = static_cast<size_t>(head % kCapacity);
        const size_t first = std::min(n, kCapacity - at);
        std::memcpy(data_ + at, src, first);
        std::memcpy(data_, static_cast<const char*>(src) + first, n - first);
        head_.store(head + n, std::memory_order_release);
        return n;
    }

    // Consumer: copies up to length bytes out and consumes them.
    size_t read(void* dst, size_t length) {
        size_t n = peek(dst, length);
        consume(n);
        return n;
    }

    // Consumer: copies up to length bytes from the front without consuming them.
    size_t peek(void* dst, size_t length) const {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t head = head_.load(std::memory_order_acquire);
        const size_t n = std::min<size_t>(length, static_cast<size_t>(head - tail));
        const size_t at = static_cast<size_t>(tail % kCapacity);
        const size_t first = std::min(n, kCapacity - at);
        std::memcpy(dst, data_ + at, first);
        std::memcpy(static_cast<char*>(dst) + first, data_, n - first);
        return n;
    }

    // Consumer: drops n bytes (at most what is held) from the front.
    void consume(size_t n) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t head = head_.load(std::memory_order_acquire);
        n = std::min<size_t>(n, static_cast<size_t>(head - tail));
        tail_.store(tail + n, std::memory_order_release);
    }

    // Either side: a snapshot.
    size_t size() const {
        return static_cast<size_t>(head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire));
    }
    size_t freeSpace() const { return kCapacity - size(); }

private:
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
    alignas(64) char data_[kCapacity];
};

} // namespace ovrin
