/*
 * Pins the exact wording of the broadcast bar, the waiting notice and the confirmation question.
 * Whole strings are compared, so plurals, indentation and line breaks all count.
 */
#include "shell/BroadcastText.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

struct BarCase {
    size_t count;
    // 1 adds "(selected)" to a non-zero count and, at zero, blames the broadcast group; 0 gives
    // the plain wording.
    int mode;
    const char* text;
};

class BroadcastBarTextTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(BroadcastBarTextTest, SaysWhoReceivesTheInput) {
    EXPECT_EQ(broadcastBarText(GetParam().count, GetParam().mode), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Broadcast, BroadcastBarTextTest, ::testing::Values(
    BarCase{3, 0, "Broadcasting to 3 sessions"},
    BarCase{1, 1, "Broadcasting to 1 session (selected)"},
    BarCase{0, 0, "Broadcast is on, but no other session is connected"},
    BarCase{0, 1, "Broadcast is on, but the broadcast group has no other live session"}),
    [](const auto& info) {
        // GoogleTest needs unique alphanumeric names, such as count3mode0, so two cases may not
        // share both numbers.
        return "count" + std::to_string(info.param.count) + "mode" + std::to_string(info.param.mode);
    });

TEST(BroadcastTextTest, WaitingSessionsAreCountedOnlyWhenThereAreAny) {
    // Zero gives an empty text, not "0 new sessions"; one changes both noun and verb.
    EXPECT_EQ(broadcastWaitingText(0), "");
    EXPECT_EQ(broadcastWaitingText(1), "1 new session waits for your confirmation");
    EXPECT_EQ(broadcastWaitingText(2), "2 new sessions wait for your confirmation");
}

std::vector<std::string> names(int n) {
    std::vector<std::string> out;
    // Numbered from 1, so names(2) gives u@h1 and u@h2, and a dropped or reordered name shows in
    // the message.
    for (int i = 1; i <= n; ++i) out.push_back("u@h" + std::to_string(i));
    return out;
}

struct ConfirmCase {
    int names;
    const char* message;
};

class BroadcastConfirmTest : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(BroadcastConfirmTest, ListsAtMostEightNames) {
    EXPECT_EQ(broadcastConfirmMessage(names(GetParam().names)), GetParam().message);
}

// Eight is the longest list shown in full; ten names print eight, then 10 - 8 = 2 as "and 2 more",
// while the heading still counts ten.
INSTANTIATE_TEST_SUITE_P(Broadcast, BroadcastConfirmTest, ::testing::Values(
    ConfirmCase{1, "Everything you type will be sent to 1 other session:\n\n  u@h1\n"},
    ConfirmCase{8, "Everything you type will be sent to 8 other sessions:\n\n  u@h1\n  u@h2\n  u@h3\n  u@h4\n"
                   "  u@h5\n  u@h6\n  u@h7\n  u@h8\n"},
    ConfirmCase{10, "Everything you type will be sent to 10 other sessions:\n\n  u@h1\n  u@h2\n  u@h3\n  u@h4\n"
                    "  u@h5\n  u@h6\n  u@h7\n  u@h8\n  and 2 more\n"}),
    [](const auto& info) { return "names" + std::to_string(info.param.names); });

} // namespace
} // namespace ovrin
