/*
 * Pins down the text helpers for percent encoding, percent decoding and version comparison, mostly
 * with small input and output tables. A round-trip test ties the encoders to the decoder, so a
 * change to one side that the other doesn't follow shows up here.
 */
#include "app/platform/TextUtil.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

TEST(TextUtilTest, EncodersKeepOnlyUnreservedBytes) {
    EXPECT_EQ(percentEncode("a b+c/d~e"), "a%20b%2Bc%2Fd~e");
    EXPECT_EQ(percentEncodePath("a b+c/d~e"), "a%20b%2Bc/d~e");
    EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
    // The explicit length keeps the leading NUL, which would otherwise end the string at once.
    EXPECT_EQ(percentEncode(std::string("\0\xFF", 2)), "%00%FF");
    EXPECT_EQ(percentEncode(""), "");
}

struct DecodeCase {
    const char* in;
    bool plusAsSpace;
    const char* out;
};

class PercentDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecodeTest, Decodes) {
    const auto& c = GetParam();
    EXPECT_EQ(percentDecode(c.in, c.plusAsSpace), c.out) << c.in;
}

// Malformed escapes pass through unchanged. In "%%41" the first '%' has no two hex digits after it
// and stays, then "%41" becomes 'A'.
INSTANTIATE_TEST_SUITE_P(TextUtil, PercentDecodeTest, ::testing::Values(
    DecodeCase{"a%2fb+c", false, "a/b+c"},
    DecodeCase{"a%2fb+c", true, "a/b c"},
    DecodeCase{"100%", false, "100%"},
    DecodeCase{"5%2", false, "5%2"},
    DecodeCase{"%G1", false, "%G1"},
    DecodeCase{"%%41", false, "%A"},
    DecodeCase{"%C3%a9", false, "\xC3\xA9"},
    DecodeCase{"", true, ""}));

// Decoding must leave '+' alone here, since raw contains a literal one.
TEST(TextUtilTest, DecodeInvertsBothEncoders) {
    const std::string raw = "dir one/\xE2\x82\xAC 100%+x?&=#";
    EXPECT_EQ(percentDecode(percentEncode(raw), false), raw);
    EXPECT_EQ(percentDecode(percentEncodePath(raw), false), raw);
}

struct VersionCase {
    const char* a;
    const char* b;
    bool less;
};

class VersionLessTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionLessTest, Compares) {
    const auto& c = GetParam();
    EXPECT_EQ(versionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// Parts compare as numbers, so 1.9.0 is below 1.10 although text order says otherwise. A "-beta"
// suffix makes no difference in either direction.
INSTANTIATE_TEST_SUITE_P(TextUtil, VersionLessTest, ::testing::Values(
    VersionCase{"0.30", "0.31", true},
    VersionCase{"1.9.0", "1.10", true},
    VersionCase{"1.10", "1.9.0", false},
    VersionCase{"1.2.3", "1.2.3-beta", false},
    VersionCase{"1.2.3-beta", "1.2.3", false},
    VersionCase{"2", "1.0", true},          // a single number counts as 0.0.0
    VersionCase{"v2.0.0", "0.0.1", true},   // so does a leading letter
    VersionCase{"", "0.0.1", true},
    VersionCase{"1.0", "1.0.0", false},
    VersionCase{"1.0.1", "1.0.0", false},
    VersionCase{"1.0.0", "1.0.1", true}));

} // namespace
} // namespace ovrin
