/*
 * Checks a fixed-size byte queue between one writer and one reader, first on a single thread at
 * its limits, then with two threads at once. A write takes what fits and a read gives what is
 * there, both returning the count, so callers must handle short results.
 */
#include "ssh/SpscByteRing.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace ovrin {
namespace {

TEST(SpscByteRingTest, HoldsExactlyItsCapacityAndKeepsOrderAcrossTheWrap) {
    auto ring = std::make_unique<SpscByteRing>();
    std::string big(SpscByteRing::kCapacity + 10, 'a');
    EXPECT_EQ(ring->write(big.data(), big.size()), SpscByteRing::kCapacity);
    EXPECT_EQ(ring->write("b", 1), 0u);
    char c;
    ASSERT_EQ(ring->read(&c, 1), 1u);
    EXPECT_EQ(ring->write("b", 1), 1u);
    // Drain all but 3 bytes, then write across the end of the buffer.
    std::string out(SpscByteRing::kCapacity, '\0');
    ASSERT_EQ(ring->read(out.data(), SpscByteRing::kCapacity - 3), SpscByteRing::kCapacity - 3);
    ASSERT_EQ(ring->write("0123456789", 10), 10u);
    char tail[16] = {};
    // Two of the first letters and the "b" were left, and ten digits followed: 13 bytes, fewer
    // than the 16 asked for.
    ASSERT_EQ(ring->read(tail, sizeof tail), 13u);
    EXPECT_EQ(std::string(tail, 13), "aab0123456789");
    EXPECT_EQ(ring->read(tail, sizeof tail), 0u);
}

TEST(SpscByteRingTest, PeekLeavesBytesUntilConsumed) {
    auto ring = std::make_unique<SpscByteRing>();
    ring->write("hello", 5);
    char buf[8];
    ASSERT_EQ(ring->peek(buf, 3), 3u);
    // Consuming fewer bytes than were peeked is allowed: "he" goes, and the peeked "l" is read
    // again.
    ring->consume(2);
    ASSERT_EQ(ring->read(buf, 8), 3u);
    EXPECT_EQ(std::string(buf, 3), "llo");
}

TEST(SpscByteRingTest, AProducerAndAConsumerThreadMoveEveryByteInOrder) {
    auto ring = std::make_unique<SpscByteRing>();
    constexpr size_t kTotal = 8 * 1024 * 1024;
    std::thread producer([&] {
        char buf[1000];
        size_t sent = 0;
        while (sent < kTotal) {
            size_t n = std::min(sizeof buf, kTotal - sent);
            // The pattern repeats every 251 bytes, which shares no factor with the chunk sizes
            // 1000 and 777, so a lost or repeated chunk breaks it.
            for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>((sent + i) % 251);
            // A nearly full ring takes only part of the chunk, so the rest is offered again until
            // all is in.
            size_t done = 0;
            while (done < n) done += ring->write(buf + done, n - done);
            sent += n;
        }
    });
    size_t got = 0;
    bool inOrder = true;
    char buf[777];
    while (got < kTotal) {
        size_t n = ring->read(buf, sizeof buf);
        for (size_t i = 0; i < n; ++i) inOrder &= buf[i] == static_cast<char>((got + i) % 251);
        got += n;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}

} // namespace
} // namespace ovrin
