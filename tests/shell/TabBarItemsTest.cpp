// The tab bar's items as the shell makes them from the tab manager's summaries.
#include "shell/TabBarItems.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

// Checks the two steps from a tab's summary to what the bar draws: tabColorFromText reads the
// colour text into an optional packed colour, and tabBarItems turns a list of summaries into
// items, where text without a readable colour leaves hasColor false.
TEST(TabBarItems, OnlyTheSevenCharacterHexFormGivesAColourDot) {
    struct Case {
        const char* text;
        bool hasColor;
        lumo::Color color;
    };
    // The packed value holds alpha on top and red in the lowest byte, so "#112233" becomes
    // 0xff332211. Length alone is not enough: "#zz2233" has seven characters too.
    const Case cases[] = {
        {"#112233", true, 0xff332211}, {"#aBcDeF", true, 0xffefcdab}, {"#000000", true, 0xff000000},
        {"#123", false, 0},            {"#1122334", false, 0},         {"112233", false, 0},
        {"red", false, 0},             {"", false, 0},                 {"#zz2233", false, 0},
    };
    for (const auto& c : cases) {
        const auto color = tabColorFromText(c.text);
        EXPECT_EQ(color.has_value(), c.hasColor) << c.text;
        // Tests both sides, so a wrongly empty result fails above without being dereferenced here.
        if (color && c.hasColor) {
            EXPECT_EQ(*color, c.color) << c.text;
        }
    }
}

TEST(TabBarItems, CarryTheSummariesInOrderAndShowUnknownKindsAsTerminals) {
    std::vector<TabManager::ShellTabInfo> tabs(3);
    tabs[0] = {.id = 4, .title = "web", .color = "#ff0000", .active = false, .inBroadcastGroup = true, .kind = 0};
    tabs[1] = {.id = 2, .title = "files", .color = "blue", .active = true, .inBroadcastGroup = false, .kind = 4};
    // Only id and kind are set; kind 17 must come out as 0.
    tabs[2].id = 9;
    tabs[2].kind = 17;
    const auto items = tabBarItems(tabs);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, 4u);
    EXPECT_TRUE(items[0].hasColor);
    EXPECT_EQ(items[0].color, 0xff0000ffu);
    EXPECT_TRUE(items[0].inBroadcastGroup);
    EXPECT_EQ(items[1].title, "files");
    EXPECT_FALSE(items[1].hasColor);
    EXPECT_EQ(items[1].color, 0xff000000u) << "opaque black when there is none";
    EXPECT_TRUE(items[1].active);
    EXPECT_EQ(items[1].kind, 4);
    EXPECT_EQ(items[2].kind, 0);
}

} // namespace
} // namespace ovrin
