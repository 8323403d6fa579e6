/*
 * Checks the text formatByteSize gives on both sides of each unit change, with one case table
 * feeding one parameterized test. The unit is picked from the exact count before rounding, so
 * 1048575 stays "1024.0 KB" while 1048576 becomes "1.0 MB", and GB is the last unit, even for
 * UINT64_MAX.
 */
#include "sftp/ByteSize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace ovrin {
namespace {

struct SizeCase {
    uint64_t bytes;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case as its byte count.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.bytes; }

class ByteSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ByteSizeTest, PicksTheUnitAtEachBoundary) {
    EXPECT_EQ(formatByteSize(GetParam().bytes), GetParam().expected) << GetParam().bytes;
}

INSTANTIATE_TEST_SUITE_P(FormatByteSize, ByteSizeTest, ::testing::Values(
    SizeCase{0, "0 B"},
    SizeCase{1023, "1023 B"},
    SizeCase{1024, "1.0 KB"},
    SizeCase{1536, "1.5 KB"},
    SizeCase{1048575, "1024.0 KB"},
    SizeCase{1048576, "1.0 MB"},
    SizeCase{512ull << 20, "512.0 MB"},
    SizeCase{1073741823, "1024.0 MB"},
    SizeCase{1073741824, "1.00 GB"},
    SizeCase{5ull << 40, "5120.00 GB"},
    SizeCase{UINT64_MAX, "17179869184.00 GB"}));

} // namespace
} // namespace ovrin
