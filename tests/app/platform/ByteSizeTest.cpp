/*
 * Checks the text for byte counts at the edges between units, one table row per test.
 */
#include "app/platform/ByteSize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace ovrin {
namespace {

struct SizeCase {
    uint64_t bytes;
    const char* expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.bytes; }

class ByteSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ByteSizeTest, PicksTheBinaryUnitAtEachBoundary) {
    EXPECT_EQ(formatByteSize(GetParam().bytes), GetParam().expected) << GetParam().bytes;
}

// Bytes have no decimals, KiB and MiB have one, and larger units two. 1048575 / 1024 is about
// 1023.999, which would round to 1024.0, so the next unit is used; 1073741823 moves up to GiB
// likewise.
INSTANTIATE_TEST_SUITE_P(FormatByteSize, ByteSizeTest, ::testing::Values(
    SizeCase{0, "0 B"},
    SizeCase{21, "21 B"},
    SizeCase{1023, "1023 B"},
    SizeCase{1024, "1.0 KiB"},
    SizeCase{1536, "1.5 KiB"},
    // Just under a mebibyte rounds to the next unit instead of reading "1024.0 KiB".
    SizeCase{1048575, "1.0 MiB"},
    SizeCase{1048576, "1.0 MiB"},
    SizeCase{512ull << 20, "512.0 MiB"},
    SizeCase{1073741823, "1.00 GiB"},
    SizeCase{1073741824, "1.00 GiB"},
    SizeCase{5ull << 40, "5.00 TiB"},
    SizeCase{UINT64_MAX, "16.00 EiB"}));

} // namespace
} // namespace ovrin
