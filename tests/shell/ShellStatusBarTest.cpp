// The status bar: segment texts, dots and tooltips from the holder, the colour rule of plug-in values, and the
// layout that drops the last plug-in segments first when the window narrows. Drawn through the recording renderer
// (7 px per byte of text).
#include "shell/ShellStatusBar.h"

#include "app/PaneStatusBarData.h"
#include "app/StatusBar.h"
#include "lumo/ColorText.h"
#include "lumo/Theme.h"
#include "shell/StatusBarText.h"
#include "shell/StatusSegment.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Checks how ShellStatusBar turns the data in a StatusBar holder into visible segments, and the
// free functions that make plug-in labels, tooltips, sparklines and colours. The bar takes its
// data from the holder during layout, so the tests that check segment content change the holder or
// its providers first, call layout, and then read the segments' public fields. The text and colour
// rules are tables of cases run through parameterised tests. Expected positions follow from the
// renderer's fixed 7 px per byte, so a changed label or margin shifts the numbers after it.
constexpr lumo::Color kGreen = 0xff327d2e, kAmber = 0xff25a8f9, kGrey = 0xff757575, kIdle = 0xff828282;

struct VpnCase {
    const char* name;
    vpn::VpnInfo info;
    const char* label;
    lumo::Color dot;
    const char* tooltip;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. It makes a failure show the case's name instead of the object's raw bytes.
void PrintTo(const VpnCase& c, std::ostream* os) { *os << c.name; }

class VpnSegmentTest : public ::testing::TestWithParam<VpnCase> {};

TEST_P(VpnSegmentTest, StateGivesLabelDotAndTooltip) {
    StatusBar holder;
    holder.vpn = GetParam().info;
    ShellStatusBar bar(holder);
    lumo::test::FakeRenderer r;
    bar.layout(r, {0, 0, 800, 28});
    EXPECT_EQ(bar.vpnSegment->label, GetParam().label);
    EXPECT_EQ(bar.vpnSegment->dotColor, GetParam().dot);
    EXPECT_TRUE(bar.vpnSegment->showDot);
    EXPECT_EQ(bar.vpnSegment->tooltip, GetParam().tooltip);
}

// The leading number selects the wording: 2 is connected, 3 not detected, 4 an error, and a number
// outside the known ones, such as 9, reads as Unknown and drops its texts. In the connected state
// each empty text leaves out its own part, so no bare "via" or empty brackets remain. The error
// detail goes to the tooltip while the label stays general.
INSTANTIATE_TEST_SUITE_P(ShellStatusBar, VpnSegmentTest, ::testing::Values(
    VpnCase{"no report yet", {}, "VPN: Unknown", kGrey, ""},
    VpnCase{"checking", {1, "", "", "", ""}, "VPN: Checking...", kGrey, ""},
    VpnCase{"detected in full", {2, "wg0", "10.0.0.2", "WireGuard", ""},
            "VPN: Connected via WireGuard (10.0.0.2)", kGreen, "Type: wg0"},
    VpnCase{"detected without texts", {2, "", "", "", ""}, "VPN: Connected", kGreen, ""},
    VpnCase{"not detected", {3, "", "", "", ""}, "VPN: Not Detected", kAmber, ""},
    VpnCase{"error with detail", {4, "", "", "", "no netlink"}, "VPN: Detection Unavailable", kGrey, "no netlink"},
    VpnCase{"out of range", {9, "tun0", "", "", ""}, "VPN: Unknown", kGrey, ""}));

// An empty optional means that no provider is installed, which is a different case from a provider
// that reports zeros, though both hide the segment. The dot colours are compared only when a label
// is expected, so hidden cases just carry 0.
struct CountCase {
    const char* name;
    std::optional<StatusBar::TunnelStatus> tunnels;
    std::optional<StatusBar::TransferStatus> transfers;
    const char* tunnelsLabel;  // null: hidden
    lumo::Color tunnelsDot;
    const char* transfersLabel;  // null: hidden
    lumo::Color transfersDot;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountSegmentsTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountSegmentsTest, ProvidersGiveTheTunnelAndTransferSegments) {
    const CountCase& c = GetParam();
    StatusBar holder;
    if (c.tunnels) holder.setTunnelStatusProvider([t = *c.tunnels] { return t; });
    if (c.transfers) holder.setTransferStatusProvider([t = *c.transfers] { return t; });
    ShellStatusBar bar(holder);
    lumo::test::FakeRenderer r;
    bar.layout(r, {0, 0, 800, 28});
    EXPECT_EQ(bar.tunnelsSegment->visible, c.tunnelsLabel != nullptr);
    // A null label must not reach the comparison below, since a std::string cannot be compared
    // with a null pointer.
    if (c.tunnelsLabel) {
        EXPECT_EQ(bar.tunnelsSegment->label, c.tunnelsLabel);
        EXPECT_EQ(bar.tunnelsSegment->dotColor, c.tunnelsDot);
    }
    EXPECT_EQ(bar.transfersSegment->visible, c.transfersLabel != nullptr);
    if (c.transfersLabel) {
        EXPECT_EQ(bar.transfersSegment->label, c.transfersLabel);
        EXPECT_EQ(bar.transfersSegment->dotColor, c.transfersDot);
    }
}

// The second tunnel number decides whether the segment shows and the first is the one printed: {0,
// 1} gives "Tunnels: 0" in amber, {0, 0} gives nothing. Transfers print the sum of the first two
// numbers, and the percentage only while one is running: {1, 2, 42} gives 1 + 2 = 3 and "(42%)",
// {0, 3, 0} just 3.
INSTANTIATE_TEST_SUITE_P(ShellStatusBar, CountSegmentsTest, ::testing::Values(
    CountCase{"no providers", {}, {}, nullptr, 0, nullptr, 0},
    CountCase{"one tunnel counted, none running", StatusBar::TunnelStatus{0, 1}, {}, "Tunnels: 0", kAmber, nullptr, 0},
    CountCase{"two tunnels running", StatusBar::TunnelStatus{2, 3}, {}, "Tunnels: 2", kGreen, nullptr, 0},
    CountCase{"no tunnel counted", StatusBar::TunnelStatus{0, 0}, {}, nullptr, 0, nullptr, 0},
    CountCase{"three queued", {}, StatusBar::TransferStatus{0, 3, 0}, nullptr, 0, "Transfers: 3", kIdle},
    CountCase{"one running at 42 %", {}, StatusBar::TransferStatus{1, 2, 42}, nullptr, 0, "Transfers: 3 (42%)", kAmber},
    CountCase{"nothing queued", {}, StatusBar::TransferStatus{0, 0, 0}, nullptr, 0, nullptr, 0}));

TEST(ShellStatusBarTest, BareBarShowsTheVpnAndTheVersionAtTheRight) {
    StatusBar holder;
    ShellStatusBar bar(holder);
    lumo::test::FakeRenderer r;
    bar.layout(r, {0, 572, 800, 28});
    EXPECT_EQ(bar.measure(r, 800, 600).h, 28);
    EXPECT_TRUE(bar.separators.empty());
    EXPECT_EQ(bar.versionSegment->label, "v0.30");
    EXPECT_EQ(bar.versionSegment->labelColorKey, "textDim");
    // "v0.30" is 5 bytes, so 35 px, and ends 10 px before the right edge: x = 755.
    EXPECT_FLOAT_EQ(bar.versionSegment->bounds.x, 800 - 35 - 10);
    EXPECT_FLOAT_EQ(bar.vpnSegment->bounds.x, 10);
    // 14 px for the dot plus 12 bytes of "VPN: Unknown" make 98 px, so the segment spans 10 to
    // 108.
    EXPECT_FLOAT_EQ(bar.vpnSegment->bounds.w, 14 + 7 * 12);
    bar.statusBar->setTunnelStatusProvider([] { return StatusBar::TunnelStatus{1, 1}; });
    // The new provider shows only after another layout. The separator then stands 8 px after the
    // VPN segment, at 116, and the next segment starts 17 px after it, at 125.
    bar.layout(r, {0, 572, 800, 28});
    ASSERT_EQ(bar.separators.size(), 1u);
    EXPECT_FLOAT_EQ(bar.separators[0], 10 + 98 + 8);
    EXPECT_FLOAT_EQ(bar.tunnelsSegment->bounds.x, 10 + 98 + 17);
}

TEST(ShellStatusBarTest, OnlyALeftPressOnASegmentWithAnActionCounts) {
    StatusBar holder;
    holder.setTunnelStatusProvider([] { return StatusBar::TunnelStatus{1, 1}; });
    ShellStatusBar bar(holder);
    int tunnelClicks = 0;
    bar.onTunnelsClick = [&tunnelClicks] { ++tunnelClicks; };
    // The third argument is the button, 0 being the left one. No layout has run and the position
    // is 0, 0, so the answer depends on the button and the action alone.
    EXPECT_FALSE(bar.tunnelsSegment->onMouseDown(0, 0, 1, false, false));
    EXPECT_TRUE(bar.tunnelsSegment->onMouseDown(0, 0, 0, false, false));
    EXPECT_EQ(tunnelClicks, 1);
    EXPECT_TRUE(bar.transfersSegment->onMouseDown(0, 0, 0, false, false)) << "its action is there, only unset";
    EXPECT_FALSE(bar.versionSegment->onMouseDown(0, 0, 0, false, false));
}

// Clears pending so that the value counts as a real one; a test that wants a placeholder sets it
// again.
StatusBarSegment record(std::string icon, std::string label, std::string value) {
    StatusBarSegment s;
    s.icon = std::move(icon);
    s.label = std::move(label);
    s.value = std::move(value);
    s.pending = false;
    return s;
}

struct LabelCase {
    StatusBarSegment segment;
    const char* expected;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << "\"" << c.expected << "\""; }

class PluginLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(PluginLabelTest, JoinsIconLabelAndTheSeparatorBeforeTheValue) {
    EXPECT_EQ(pluginSegmentLabel(GetParam().segment), GetParam().expected);
}

// The value 12 appears in no expected label because it is kept apart, with a colour of its own. An
// icon brings a space after it and a label brings ": ", so with neither there is no stray
// separator.
INSTANTIATE_TEST_SUITE_P(ShellStatusBar, PluginLabelTest, ::testing::Values(
    LabelCase{record("*", "", "12"), "* "},
    LabelCase{record("", "cpu", "12"), "cpu: "},
    LabelCase{record("*", "cpu", "12"), "* cpu: "},
    LabelCase{record("", "", "12"), ""}));

struct ColorCase {
    const char* text;
    lumo::Color expected;
};
void PrintTo(const ColorCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class ValueColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ValueColorTest, NamesAndHexResolveAnythingElseIsDim) {
    lumo::Theme theme;
    theme.colors["success"] = 0xff00ff00;
    theme.colors["textDim"] = 0xff111111;
    EXPECT_EQ(lumo::statusValueColor(theme, GetParam().text), GetParam().expected);
}

// Colours are packed as alpha, blue, green, red, so "#102030" becomes 0xff302010. Names are
// case-sensitive, and a hex value needs exactly six digits: five, seven or eight fall back to the
// dim colour, as does a non-hex letter.
INSTANTIATE_TEST_SUITE_P(ShellStatusBar, ValueColorTest, ::testing::Values(
    ColorCase{"green", 0xff00ff00},
    ColorCase{"red", 0xff5050dc},  // the theme lacks "error": the fallback
    ColorCase{"cyan", 0xffdcc850},
    ColorCase{"magenta", 0xffc850c8},
    ColorCase{"#102030", 0xff302010},
    ColorCase{"Green", 0xff111111},
    ColorCase{"#10203", 0xff111111},
    ColorCase{"#1020304", 0xff111111},
    ColorCase{"#10203040", 0xff111111},
    ColorCase{"#zz2030", 0xff111111},
    ColorCase{"", 0xff111111}));

struct JoinCase {
    const char* text;
    const char* expected;
};
void PrintTo(const JoinCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class OneLineJoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(OneLineJoinTest, BlankLinesLeaveNoEmptyPieces) { EXPECT_EQ(joinOneLine(GetParam().text), GetParam().expected); }

// Carriage returns are dropped along with the line breaks, so a line holding only "\r" counts as
// blank. The third case has six pieces between breaks, of which only a and b remain, joined by one
// dot.
INSTANTIATE_TEST_SUITE_P(ShellStatusBar, OneLineJoinTest, ::testing::Values(
    JoinCase{"one", "one"},
    JoinCase{"a\nb", "a  \xC2\xB7  b"},
    JoinCase{"\r\na\r\n\r\n\nb\n", "a  \xC2\xB7  b"},
    JoinCase{"\n\n", ""}));

TEST(ShellStatusBarTest, RichTooltipJoinsStatsLinesAndFooterUnlessClickable) {
    StatusBarSegment s = record("", "load", "1.0");
    s.tooltip = "Load\n\naverage";
    s.richTooltip = true;
    // A stat with a name reads "name: value"; one without shows the bare value, with no leading
    // colon.
    s.stats = {{"1m", "0.5", ""}, {"", "bare", ""}};
    s.lines = {"line"};
    s.footer = "more";
    const std::string dot = "  \xC2\xB7  ";
    EXPECT_EQ(pluginSegmentTooltip(s), "Load" + dot + "average" + dot + "1m: 0.5" + dot + "bare" + dot + "line" + dot + "more");
    s.clickable = true;
    EXPECT_EQ(pluginSegmentTooltip(s), "Load" + dot + "average" + dot + "1m: 0.5" + dot + "bare" + dot + "line");
}

TEST(ShellStatusBarTest, RichTooltipShowsItsSparklineAsBlocks) {
    const std::string low = "\xE2\x96\x81", mid = "\xE2\x96\x84", high = "\xE2\x96\x88";
    // Equal bounds, here 0 and 0, mean that the values set the range themselves.
    EXPECT_EQ(sparklineBlocks({0, 10}, 0, 0), low + high);  // its own range
    EXPECT_EQ(sparklineBlocks({5, 5}, 0, 0), mid + mid);     // flat: the middle
    // -50 and 200 are clamped to the ends. 50 lies halfway up the seven steps between eight
    // blocks, at 3.5, and takes the fifth block, whereas a flat series takes the fourth.
    EXPECT_EQ(sparklineBlocks({-50, 50, 200}, 0, 100), low + "\xE2\x96\x85" + high);  // clamped to the fixed range
    // Values that are not finite are left out before the range is taken. Only 1 remains, which is
    // a flat series of one block.
    EXPECT_EQ(sparklineBlocks({std::nan(""), 1, INFINITY}, 0, 0), mid);
    EXPECT_EQ(sparklineBlocks({}, 0, 10), "");
    // Each block is three bytes in UTF-8, so 48 blocks make 144 bytes.
    EXPECT_EQ(sparklineBlocks(std::vector<double>(100, 1), 0, 2).size(), 48u * 3);  // the last 48

    StatusBarSegment s = record("", "cpu", "12%");
    s.tooltip = "CPU";
    // Only 2 and 12 are finite, so they give the lowest and highest block and also the printed
    // range.
    s.sparklineValues = {2, std::nan(""), 12, -INFINITY};
    EXPECT_EQ(pluginSegmentTooltip(s), "CPU");  // a sparkline belongs to the rich tooltip
    s.richTooltip = true;
    s.sparklineTitle = "last hour";
    s.sparklineShowMinmax = true;
    s.footer = "more";
    const std::string dot = "  \xC2\xB7  ";
    // The literal is split because a hex escape takes in every hex digit after it, and "12" would
    // become part of the dash's last byte.
    const std::string range = " 2\xE2\x80\x93" "12";
    EXPECT_EQ(pluginSegmentTooltip(s), "CPU" + dot + "last hour: " + low + high + range + dot + "more");
}

// Three plug-in segments 49, 112 and 28 px wide after the VPN segment (10..108); the version sits at width - 45.
class PluginLayoutTest : public ::testing::Test {
public:
    PluginLayoutTest() {
        StatusBarSegment placeholder = record("", "wait", "\xE2\x80\x94");
        placeholder.pending = true;
        placeholder.color = "red";
        StatusBarSegment gone = record("", "gone", "1");
        // The hidden record sits between shown ones, so records and plug-in segments do not share
        // an index after it.
        gone.hidden = true;
        data.segments = {record("", "cpu", "10"), gone, record("", "longer-label", "10"), record("", "x", "1")};
        data.segments[0].color = "green";
        // The provider hands out a pointer to the fixture's own data, so a test can edit the
        // records or clear present and see the effect at the next layout.
        holder.setPaneStatusProvider([this]() -> const PaneStatusBarData* { return present ? &data : nullptr; });
    }
    // The same bar is laid out again on each call, so segments hidden at one width must be able to
    // return at the next. The size of the result also tells how many segment widgets exist.
    std::vector<bool> shownAt(float width) {
        bar.layout(r, {0, 0, width, 28});
        std::vector<bool> shown;
        for (auto* s : bar.pluginSegments) shown.push_back(s->visible);
        return shown;
    }

    PaneStatusBarData data;
    bool present = true;
    StatusBar holder;
    ShellStatusBar bar{holder};
    lumo::test::FakeRenderer r;
};

TEST_F(PluginLayoutTest, NarrowingHidesTheLastSegmentsFirstAndWideningBringsThemBack) {
    using V = std::vector<bool>;
    EXPECT_EQ(shownAt(420), (V{true, true, true}));
    EXPECT_EQ(bar.pluginSegments[0]->label, "cpu: ");
    EXPECT_EQ(bar.pluginSegments[0]->valueColor, "green");
    EXPECT_EQ(bar.pluginSegments[1]->label, "longer-label: ") << "the hidden record takes no place";
    // The segments span 125 to 174, 191 to 303 and 320 to 348, each 17 px after the one before,
    // and all end before the version at 375.
    EXPECT_EQ(bar.separators, (std::vector<float>{116, 182, 311}));
    // The second no longer fits; the third would, but goes with it.
    EXPECT_EQ(shownAt(300), (V{true, false, false}));
    // The version now starts at 155, before the first segment's end at 174, so not even that one
    // fits.
    EXPECT_EQ(shownAt(200), (V{false, false, false}));
    EXPECT_EQ(shownAt(420), (V{true, true, true}));
}

TEST_F(PluginLayoutTest, PlaceholderValueIsDimAndNoDataHidesEverySegment) {
    data.segments = {[] {
        StatusBarSegment s = record("", "wait", "-");
        s.color = "red";
        return s;
    }()};
    // Pending overrides the record's own red, so the placeholder is not drawn in the colour of a
    // real value.
    data.segments[0].pending = true;
    shownAt(420);
    EXPECT_EQ(bar.pluginSegments[0]->valueColor, "");
    present = false;
    EXPECT_EQ(shownAt(420), (std::vector<bool>{false})) << "made once, then only hidden";
}

} // namespace
} // namespace ovrin
