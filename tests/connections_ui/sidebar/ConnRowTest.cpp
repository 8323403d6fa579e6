/*
 * Tests a sidebar connection row without a window: its measured size, the colours it paints, its
 * reaction to clicks, and the wording of authentication methods. Painting goes to a recording
 * renderer, and clicks run at chosen times inside a context, so no test has to wait in real time.
 */
#include "connections_ui/sidebar/ConnRow.h"

#include "lumo/Context.h"
#include "lumo/Theme.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

TEST(ConnRowTest, HeightFollowsTheSubtitleAndWidthTheSpace) {
    test::TextRecorder r;
    ConnRow row;
    EXPECT_FLOAT_EQ(row.measure(r, 0, 100).h, 31.9f);
    // With no width on offer the row falls back to 200; otherwise it takes what it is given, as
    // with 300 below.
    EXPECT_FLOAT_EQ(row.measure(r, 0, 100).w, 200);
    row.subtitle = "ops@h";
    // The subtitle adds a second line, 22 units on top of 31.9.
    EXPECT_FLOAT_EQ(row.measure(r, 300, 100).h, 53.9f);
    EXPECT_FLOAT_EQ(row.measure(r, 300, 100).w, 300);
    // The name is empty, so the text begins with the separator.
    EXPECT_EQ(row.text(), " \u2014 ops@h");
}

// A connected profile's dot is lit: a ring in the theme's success colour around it, and the dot itself in that
// colour unless the profile has one of its own. A group header never lights up.
TEST(ConnRowTest, AConnectedProfileLightsItsDot) {
    lumo::Theme theme;
    theme.colors["success"] = 0xff00ff00;
    // Returns the colours of the rounded rectangles in painting order, so the ring comes before
    // the dot.
    auto dots = [&](ConnRow& row) {
        lumo::test::FakeRenderer r;
        row.layout(r, {0, 0, 300, 54});
        row.paint(r, theme);
        std::vector<lumo::Color> out;
        for (const auto& c : r.ofOp(lumo::test::FakeRenderer::Op::RoundedRect)) out.push_back(c.color);
        return out;
    };
    ConnRow row;
    row.name = "web";
    row.colorText = "#808080";
    EXPECT_EQ(dots(row), std::vector<lumo::Color>{0xff808080});
    row.connected = true;
    EXPECT_EQ(dots(row), (std::vector<lumo::Color>{lumo::withAlpha(0xff00ff00, 0x70), 0xff00ff00}));
    row.colorText = "#3366CC";
    // Colours are packed as alpha, blue, green, red, so "#3366CC" becomes 0xffcc6633. The ring
    // keeps the success colour although the dot has its own.
    EXPECT_EQ(dots(row), (std::vector<lumo::Color>{lumo::withAlpha(0xff00ff00, 0x70), 0xffcc6633}));
    row.isGroupHeader = true;
    // The row is still marked connected, yet as a header it paints one rectangle and no ring.
    EXPECT_EQ(dots(row).size(), 1u);
}

struct ClickCase {
    const char* name;
    uint64_t gapMs;  // between the two clicks' input events
    int button;
    // Totals expected after both clicks.
    int selects, activates;
};

class ConnRowClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ConnRowClickTest, SecondClickWithinFourTenthsActivates) {
    const auto& c = GetParam();
    ConnRow row;
    int selects = 0, activates = 0, menus = 0;
    row.onSelect = [&](bool, bool) { ++selects; };
    row.onActivate = [&] { ++activates; };
    row.onContextMenu = [&](float, float) { ++menus; };
    lumo::Context ctx;
    // The first click is at 1000 ms and the second follows after the gap, for example at 1390 ms
    // for a gap of 390.
    for (uint64_t at : {uint64_t{1000}, 1000 + c.gapMs}) {
        ctx.runAt(at, [&] {
            row.onMouseDown(1, 1, c.button, false, false);
            row.onClick();
        });
    }
    // Inside the time limit the second click activates instead of selecting again, giving one of
    // each; past it, both clicks select.
    EXPECT_EQ(selects, c.selects) << c.name;
    EXPECT_EQ(activates, c.activates) << c.name;
    // The menu opens on each press of the secondary button, hence two.
    EXPECT_EQ(menus, c.button == 1 ? 2 : 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Clicks, ConnRowClickTest, ::testing::Values(
    ClickCase{"0.39 s apart", 390, 0, 1, 1},
    ClickCase{"0.41 s apart", 410, 0, 2, 0},
    ClickCase{"secondary opens the menu on press only", 100, 1, 0, 0},
    ClickCase{"middle does nothing", 100, 2, 0, 0}));

TEST(ConnRowTest, ModifiersReachTheSelectCallback) {
    ConnRow row;
    bool ctrl = false, shift = false;
    row.onSelect = [&](bool c, bool s) {
        ctrl = c;
        shift = s;
    };
    // onMouseDown takes shift before ctrl, while the callback receives ctrl first. Passing false,
    // true must therefore arrive as ctrl without shift.
    row.onMouseDown(0, 0, 0, false, true);
    row.onClick();
    EXPECT_TRUE(ctrl);
    EXPECT_FALSE(shift);
}

TEST(ConnRowTest, AuthMethodLabels) {
    EXPECT_EQ(authMethodLabel("key_passphrase"), "Key + Passphrase");
    EXPECT_EQ(authMethodLabel("agent"), "Agent");
    // A method without a label of its own is shown as it is stored, and an empty one stays empty.
    EXPECT_EQ(authMethodLabel("kerberos"), "kerberos");
    EXPECT_EQ(authMethodLabel(""), "");
}

} // namespace
} // namespace ovrin
