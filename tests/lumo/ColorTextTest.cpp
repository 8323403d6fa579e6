/*
 * Checks the colour conversions in three directions: text to packed colour, colour to text, and
 * hue, saturation and value to colour. The two parameterised suites take their rows from tables,
 * so a new case is one more row with its exact expected result. Both tables share one fallback,
 * the opaque grey 0xFF808080, for input that gives no colour.
 */
#include "lumo/ColorText.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using lumo::Color;

struct ParseCase {
    const char* text;
    Color expected;
};
// GoogleTest finds this overload through the argument's namespace, so it must stay beside
// ParseCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
class ParseHexColorTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHexColorTest, ReadsOpaqueColourOrVisibleGrey) {
    EXPECT_EQ(lumo::parseHexColor(GetParam().text), GetParam().expected) << GetParam().text;
}

// A pair that cannot be read after a good start keeps the grey's own channel: "#ff80zz" gives 255,
// 128 and then 0x80.
INSTANTIATE_TEST_SUITE_P(Cases, ParseHexColorTest,
                         ::testing::Values(ParseCase{"#ff8000", lumo::rgba(255, 128, 0)},
                                           ParseCase{"#FF8000", lumo::rgba(255, 128, 0)},
                                           ParseCase{"#80ff8000", lumo::rgba(255, 128, 0)},  // first pair skipped
                                           ParseCase{"#112233trailing", lumo::rgba(0x11, 0x22, 0x33)},
                                           ParseCase{"ff8000", 0xFF808080u},     // no hash sign
                                           ParseCase{"#123", 0xFF808080u},       // too short
                                           ParseCase{"red", 0xFF808080u},        // never transparent
                                           ParseCase{"", 0xFF808080u},
                                           ParseCase{"#zz8000", 0xFF808080u},    // scan stops at once
                                           ParseCase{"#zzzzzz", 0xFF808080u},
                                           ParseCase{"#ff80zz", lumo::rgba(255, 128, 0x80)},
                                           ParseCase{"#f08000", lumo::rgba(0xf0, 0x80, 0x00)}));

TEST(ColorToHex, WritesUpperCaseRgbWithoutAlpha) {
    // 0x0c must come out as "0C", with its leading zero, and the alpha of 0 must leave no trace.
    EXPECT_EQ(lumo::colorToHex(lumo::rgba(0xab, 0x0c, 0xff, 0)), "#AB0CFF");
    // The samples are upper case because the text written is; a lower-case one would parse but not
    // compare equal.
    for (const char* t : {"#000000", "#FFFFFF", "#12AB9F"}) EXPECT_EQ(lumo::colorToHex(lumo::parseHexColor(t)), t);
}

struct HsvCase {
    float h, s, v;
    Color expected;
};
void PrintTo(const HsvCase& c, std::ostream* os) { *os << c.h << "," << c.s << "," << c.v; }
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
class HsvToColorTest : public ::testing::TestWithParam<HsvCase> {};

TEST_P(HsvToColorTest, ConvertsWithWrappingHueAndClampedChannels) {
    const auto& c = GetParam();
    EXPECT_EQ(lumo::hsvToColor(c.h, c.s, c.v), c.expected) << c.h << " " << c.s << " " << c.v;
}

// Hue counts turns, so 1.5 wraps to 0.5, which is cyan. A hue of 1/12 is halfway through the first
// sixth: green is 0.5 * 255 = 127.5, expected as 128. Saturation 2 and value -1 clamp to 1 and 0,
// which is black.
INSTANTIATE_TEST_SUITE_P(Cases, HsvToColorTest,
                         ::testing::Values(HsvCase{0, 1, 1, lumo::rgba(255, 0, 0)},
                                           HsvCase{1, 1, 1, lumo::rgba(255, 0, 0)},
                                           HsvCase{1.0f / 3, 1, 1, lumo::rgba(0, 255, 0)},
                                           HsvCase{2.0f / 3, 1, 1, lumo::rgba(0, 0, 255)},
                                           HsvCase{0.5f, 0, 0.5f, lumo::rgba(128, 128, 128)},  // grey
                                           HsvCase{0.25f, 2, -1, lumo::rgba(0, 0, 0)},
                                           HsvCase{1.5f, 1, 1, lumo::rgba(0, 255, 255)},
                                           HsvCase{1.0f / 12, 1, 1, lumo::rgba(255, 128, 0)},
                                           // Undefined input gets the parser's visible grey, not a cast of NaN.
                                           HsvCase{kNaN, 1, 1, 0xFF808080u}, HsvCase{0.5f, kNaN, 1, 0xFF808080u},
                                           HsvCase{0.5f, 1, kNaN, 0xFF808080u},
                                           HsvCase{kInfinity, 1, 1, 0xFF808080u}));

} // namespace
