#include "maintenance/SecretScrubber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

struct ScrubCase {
    const char* name;
    std::vector<std::string> values;
    std::string input;
    std::string expected;
};

void PrintTo(const ScrubCase& c, std::ostream* os) { *os << c.name; }

class SecretScrubberTest : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(SecretScrubberTest, ReplacesTheValuesWhereverTheyStand) {
    const ScrubCase& c = GetParam();
    EXPECT_EQ(SecretScrubber(c.values).scrub(c.input), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Values, SecretScrubberTest, ::testing::Values(
    ScrubCase{"EveryOccurrence", {"hunter22"}, "a hunter22 b hunter22hunter22", "a [REDACTED-VALUE] b "
                                                                                "[REDACTED-VALUE][REDACTED-VALUE]"},
    // The whole value goes before its prefix could leave the rest behind.
    ScrubCase{"WholeBeforePrefix", {"0123456789abcdefXYZ"}, "x0123456789abcdefXYZy", "x[REDACTED-VALUE]y"},
    ScrubCase{"CutValueByItsPrefix", {"0123456789abcdefXYZ"}, "line cut: 0123456789ab", "line cut: [REDACTED-VALUE]"},
    ScrubCase{"ElevenCharactersAreNotAPrefix", {"0123456789abcdefXYZ"}, "0123456789a", "0123456789a"},
    ScrubCase{"PercentEncoded", {"p@ss/w0rd x"}, "u=p%40ss%2Fw0rd%20x&v", "u=[REDACTED-VALUE]&v"},
    // A value that short is everywhere: scrubbing it would wreck the text for nothing.
    ScrubCase{"TooShortValuesSkipped", {"", "ab", "yes"}, "ab yes no", "ab yes no"},
    ScrubCase{"FourBytesAreEnough", {"pass"}, "a pass b", "a [REDACTED-VALUE] b"},
    ScrubCase{"LongestOfOverlappingValues", {"abcd", "abcdefgh"}, "abcdefgh abcd", "[REDACTED-VALUE] [REDACTED-VALUE]"},
    ScrubCase{"NoValuesNoChange", {}, "anything", "anything"}));

} // namespace
} // namespace ovrin
