/*
 * Feeds presses, clicks and frame times straight into a connection row and counts the callbacks it
 * makes, with no window or renderer. Time passes for the row only through update(), so double
 * clicks are tested without waiting. Each onClick() follows the onMouseDown() that tells the row
 * which button and modifiers were used.
 */
#include "connections/ui/ConnRow.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

struct ClickCase {
    const char* name;
    float gap;  // frame time between the two primary clicks
    int activations;
    int selections;
};

// The limit lies between 0.39 and 0.41 s. Within it the second click activates instead of
// selecting again, giving 1 and 1; beyond it both clicks select, giving 0 and 2.
class ConnRowClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ConnRowClickTest, SecondPrimaryClickWithinFrameTimeActivates) {
    const auto& c = GetParam();
    ConnRow row;
    int activations = 0, selections = 0;
    row.onActivate = [&] { ++activations; };
    row.onSelect = [&](bool, bool) { ++selections; };
    row.update(5.0f);
    row.onMouseDown(0, 0, 0, false, false);
    row.onClick();
    row.update(c.gap);
    row.onMouseDown(0, 0, 0, false, false);
    row.onClick();
    EXPECT_EQ(activations, c.activations) << c.name;
    EXPECT_EQ(selections, c.selections) << c.name;
}

INSTANTIATE_TEST_SUITE_P(ConnRow, ConnRowClickTest,
                         ::testing::Values(ClickCase{"0.39 s apart", 0.39f, 1, 1},
                                           ClickCase{"0.41 s apart", 0.41f, 0, 2},
                                           ClickCase{"same frame", 0.0f, 1, 1}));

TEST(ConnRow, FirstClickNeverActivatesAndOtherButtonsDoNothing) {
    ConnRow row;
    int activations = 0, selections = 0;
    float menuX = -1;
    row.onActivate = [&] { ++activations; };
    row.onSelect = [&](bool ctrl, bool shift) {
        ++selections;
        EXPECT_TRUE(ctrl);
        EXPECT_FALSE(shift);
    };
    row.onContextMenu = [&](float x, float) { menuX = x; };
    // The last two arguments are shift, then ctrl, the reverse of onSelect's order.
    row.onMouseDown(0, 0, 0, false, true);
    row.onClick();
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(activations, 0);
    EXPECT_TRUE(row.onMouseDown(12, 3, 1, false, false));
    EXPECT_FLOAT_EQ(menuX, 12) << "the menu opens on the press";
    row.onClick();
    row.onMouseDown(0, 0, 2, false, false);
    // onClick() carries no button, so the row must remember that the press was not a primary one.
    row.onClick();
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(activations, 0);
}

TEST(ConnRow, TextAndAuthLabels) {
    ConnRow row;
    row.name = "db";
    EXPECT_EQ(row.text(), "db");
    row.subtitle = "root@db1";
    EXPECT_EQ(row.text(), "db — root@db1");
    EXPECT_EQ(authMethodLabel("key_passphrase"), "Key + Passphrase");
    EXPECT_EQ(authMethodLabel("agent"), "Agent");
    // An unknown method is shown as it is stored.
    EXPECT_EQ(authMethodLabel("kerberos"), "kerberos");
}

} // namespace
} // namespace ovrin
