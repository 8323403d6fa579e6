/*
 * Checks the range of randomised retry delays and, separately, ASCII lower-casing.
 */
#include "app/platform/RetryBackoff.h"
#include "app/platform/StringTrim.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

TEST(RetryBackoff, GrowsPerAttemptWithinItsJitterAndStopsAtTheCap) {
    const BackoffPolicy policy{2000, 300000, 2.0, 0.25};
    EXPECT_EQ(computeRetryBackoff(0, policy), 0);
    EXPECT_EQ(computeRetryBackoff(-3, policy), 0);
    struct Case { int attempt; double base; };
    // The delay doubles from 2000 ms, so attempt 3 centres on 8000 and may fall between 6000 and
    // 10000. Attempt 9 would reach 512000 and is held at 300000; attempt 5000 would overflow a
    // double.
    for (const Case c : {Case{1, 2000}, Case{2, 4000}, Case{3, 8000}, Case{9, 300000}, Case{5000, 300000}}) {
        // The jitter is random, so one draw would prove little.
        for (int i = 0; i < 200; ++i) {
            const auto ms = computeRetryBackoff(c.attempt, policy);
            EXPECT_GE(ms, static_cast<int64_t>(c.base * 0.75)) << c.attempt;
            EXPECT_LT(ms, static_cast<int64_t>(c.base * 1.25) + 1) << c.attempt;
        }
    }
    EXPECT_EQ(computeRetryBackoff(1, BackoffPolicy{0, 10, 2.0, 0.0}), 1);  // never less than 1 ms
}

TEST(ToLowerAscii, LowersAsciiLettersOnly) {
    EXPECT_EQ(toLowerAscii("Leader"), "leader");
    EXPECT_EQ(toLowerAscii("RUNNING 2 Hours"), "running 2 hours");
    EXPECT_EQ(toLowerAscii("\xc3\x89t\xc3\xa9"), "\xc3\x89t\xc3\xa9");  // UTF-8 bytes stay as they are
}

} // namespace
} // namespace ovrin
