#include "maintenance/SecretScrubber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

struct ScrubCase {
    const char* name;
    HeldSecrets held;
    std::string input;
    std::string expected;
};

HeldSecrets credentials(std::vector<std::string> values) { return {std::move(values), {}}; }
HeldSecrets storedValues(std::vector<std::string> values) { return {{}, std::move(values)}; }

void PrintTo(const ScrubCase& c, std::ostream* os) { *os << c.name; }

class SecretScrubberTest : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(SecretScrubberTest, ReplacesTheValuesWhereverTheyStand) {
    const ScrubCase& c = GetParam();
    EXPECT_EQ(SecretScrubber(c.held).scrub(c.input), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Values, SecretScrubberTest, ::testing::Values(
    ScrubCase{"EveryOccurrence", credentials({"hunter22"}), "a hunter22 b hunter22hunter22",
              "a [REDACTED-VALUE] b [REDACTED-VALUE][REDACTED-VALUE]"},
    ScrubCase{"WholeRunNotItsPieces", credentials({"0123456789abcdefXYZ"}), "x0123456789abcdefXYZy",
              "x[REDACTED-VALUE]y"},
    // A credential's pieces: any run of eight of its bytes, wherever in it; seven are not enough.
    ScrubCase{"CredentialRunsOfEight", credentials({"0123456789abcdefXYZ"}), "a 3456789a b 9abcdef c",
              "a [REDACTED-VALUE] b 9abcdef c"},
    // A stored value is found whole or by its first twelve bytes: its pieces may be ordinary words.
    ScrubCase{"ValueCutByItsPrefix", storedValues({"0123456789abcdefXYZ"}), "line cut: 0123456789ab",
              "line cut: [REDACTED-VALUE]"},
    ScrubCase{"ValueRunIsNotEnough", storedValues({"0123456789abcdefXYZ"}), "0123456789a 3456789abcde",
              "0123456789a 3456789abcde"},
    // An address's scheme and host are in every address to that host: only runs past them count.
    ScrubCase{"AddressHostIsNoPiece", credentials({"https://hooks.example.net/hook/T0B0Tok3n"}),
              "GET https://hooks.example.net/health; later T0B0Tok3n and ook/T0B0",
              "GET https://hooks.example.net/health; later [REDACTED-VALUE] and [REDACTED-VALUE]"},
    ScrubCase{"PercentEncoded", credentials({"p@ss/w0rd x"}), "u=p%40ss%2Fw0rd%20x&v", "u=[REDACTED-VALUE]&v"},
    // A value that short is everywhere: scrubbing it would wreck the text for nothing.
    ScrubCase{"TooShortValuesSkipped", credentials({"", "ab", "yes"}), "ab yes no", "ab yes no"},
    ScrubCase{"FourBytesAreEnough", credentials({"pass"}), "a pass b", "a [REDACTED-VALUE] b"},
    ScrubCase{"LongestOfOverlappingValues", credentials({"abcd", "abcdefgh"}), "abcdefgh abcd",
              "[REDACTED-VALUE] [REDACTED-VALUE]"},
    ScrubCase{"NoValuesNoChange", HeldSecrets{}, "anything", "anything"}));

} // namespace
} // namespace ovrin
