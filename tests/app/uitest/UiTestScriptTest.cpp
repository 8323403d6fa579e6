/*
 * Pins down how UI test scripts are read, from whole scripts down to single tokens. The script
 * tests feed raw text to parseUiTestScript and look at the verb, the split args and the unsplit
 * rest of the lines that survive. The other tests hand single tokens to the helpers that turn them
 * into feed bytes, wait counts, key codes, mouse buttons and chords. Malformed counts, keys and
 * chords are expected to show in the return value, not as an exception.
 */
#include "app/uitest/UiTestScript.h"

#include "app/platform/KeyCodes.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <ostream>

namespace ovrin {
namespace {

TEST(UiTestScriptTest, CommentsBlankLinesAndLineEndingsAreDropped) {
    // CRLF and LF endings are mixed here, and a line of spaces counts as blank. The args leave out
    // the verb as well as the trailing comment.
    auto lines = parseUiTestScript("# a comment\r\n\r\n   \nquit\r\nclick 100 50 r # right\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].verb, "quit");
    EXPECT_EQ(lines[1].verb, "click");
    EXPECT_EQ(lines[1].args, (std::vector<std::string>{"100", "50", "r"}));
}

TEST(UiTestScriptTest, TextKeepsInnerAndTrailingSpacesButNotTheComment) {
    auto lines = parseUiTestScript("text hello world  # greet\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rest, "hello world  ");
}

TEST(UiTestScriptTest, FeedEscapes) {
    EXPECT_EQ(unescapeFeed(R"(\e[31mred\n)"), "\x1b[31mred\n");
    // An unknown escape such as \q loses its backslash and keeps its letter.
    EXPECT_EQ(unescapeFeed(R"(a\tb\rc\\d\q)"), "a\tb\rc\\dq");
    EXPECT_EQ(unescapeFeed("end\\"), "end\\");
}

struct CountCase { const char* text; bool ok; uint32_t value; };
class WaitCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(WaitCountTest, AcceptsOnlyPlainCountsUpToAnHour) {
    const auto& c = GetParam();
    auto v = parseWaitCount(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    // The value is read only when one is present, since dereferencing an empty optional is
    // undefined.
    if (c.ok && v) {
        EXPECT_EQ(*v, c.value);
    }
}

// The upper bound is inclusive, 20 digits must fail rather than wrap, and leading zeros stay
// decimal.
INSTANTIATE_TEST_SUITE_P(UiTest, WaitCountTest, ::testing::Values(
    CountCase{"0", true, 0}, CountCase{"2", true, 2}, CountCase{"3600000", true, 3600000},
    CountCase{"3600001", false, 0}, CountCase{"-5", false, 0}, CountCase{"12ab", false, 0},
    CountCase{"", false, 0}, CountCase{"99999999999999999999", false, 0}, CountCase{"+5", false, 0},
    CountCase{"-0", false, 0}, CountCase{"0x10", false, 0}, CountCase{"007", true, 7}));

TEST(UiTestScriptTest, ALineHoldingANulByteIsDroppedWithAWarning) {
    test::CapturedLog log;
    // The explicit length of 17 is needed because building from the literal alone would stop at
    // the NUL, after "wait 8".
    const std::string script("wait 8\0junk\nquit\n", 17);
    auto lines = parseUiTestScript(script);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].verb, "quit");
    EXPECT_EQ(log.count(spdlog::level::warn, "line 1 holds a NUL byte"), 1);
    EXPECT_FALSE(parseWaitCount(std::string("8\0junk", 6)));
}

TEST(UiTestScriptTest, KeyNamesAndButtons) {
    EXPECT_EQ(uiTestKeyCode("esc"), keys::Escape);
    EXPECT_EQ(uiTestKeyCode("return"), keys::Return);
    EXPECT_EQ(uiTestKeyCode("a"), 97);
    EXPECT_EQ(uiTestKeyCode("7"), '7');
    EXPECT_EQ(uiTestKeyCode("A"), 0);
    EXPECT_EQ(uiTestKeyCode("."), '.');
    EXPECT_EQ(uiTestKeyCode("Escape"), 0);
    EXPECT_EQ(uiTestKeyCode("f"), 'f');
    EXPECT_EQ(uiTestKeyCode("f1"), keys::F1);
    EXPECT_EQ(uiTestKeyCode("f10"), keys::function(10));
    EXPECT_EQ(uiTestKeyCode("f12"), keys::F12);
    EXPECT_EQ(uiTestKeyCode("f13"), 0);
    EXPECT_EQ(uiTestKeyCode("f01"), 0);
    // The 2 is the index of the button argument; unknown or absent letters fall back to button 1.
    EXPECT_EQ(uiTestButton({"1", "2", "R"}, 2), 3);
    EXPECT_EQ(uiTestButton({"1", "2", "m"}, 2), 2);
    EXPECT_EQ(uiTestButton({"1", "2", "x"}, 2), 1);
    EXPECT_EQ(uiTestButton({"1", "2"}, 2), 1);
}

struct ChordCase {
    const char* text;
    bool ok;
    int32_t modifiers, key;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChordCase.
void PrintTo(const ChordCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class UiTestChordTest : public ::testing::TestWithParam<ChordCase> {};

TEST_P(UiTestChordTest, ReadsModifierNamesBeforeOneKey) {
    const ChordCase& c = GetParam();
    // Starting at -1 shows that a failed parse leaves both outputs untouched; 0 would not, being a
    // valid modifier set.
    int32_t modifiers = -1, key = -1;
    ASSERT_EQ(parseUiTestChord(c.text, &modifiers, &key), c.ok) << c.text;
    EXPECT_EQ(modifiers, c.ok ? c.modifiers : -1) << c.text;
    EXPECT_EQ(key, c.ok ? c.key : -1) << c.text;
}

INSTANTIATE_TEST_SUITE_P(UiTestScript, UiTestChordTest, ::testing::Values(
    ChordCase{"ctrl+shift+w", true, keys::kModCtrl | keys::kModShift, 'w'},
    ChordCase{"alt+super+esc", true, keys::kModAlt | keys::kModSuper, keys::Escape},
    ChordCase{"a", true, 0, 'a'},
    ChordCase{"ctrl+shift+]", true, keys::kModCtrl | keys::kModShift, ']'},
    ChordCase{"ctrl+[", true, keys::kModCtrl, '['},
    ChordCase{"ctrl+", false, 0, 0},
    ChordCase{"ctrl+shift", false, 0, 0},
    ChordCase{"hyper+a", false, 0, 0},
    ChordCase{"", false, 0, 0}));

TEST(UiTestScriptTest, ClickOnKeepsTheWholeTextAfterTheVerb) {
    auto lines = parseUiTestScript("clickon Press key…\nclickrel 4 52 Font Size\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rest, "Press key…");
    EXPECT_EQ(lines[1].rest, "4 52 Font Size");
}

} // namespace
} // namespace ovrin
