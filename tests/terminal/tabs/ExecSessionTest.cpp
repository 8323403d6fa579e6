#include "terminal/tabs/ExecSession.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

struct MatchCase {
    const char* name;
    std::vector<int> profileIds;
    std::vector<ExecSession> sessions;
    std::vector<int> paneIds;  // 0: missing
};

class ResolveProfileSessionsTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ResolveProfileSessionsTest, TakesTheFirstLiveSessionOfEachChosenConnection) {
    const auto& c = GetParam();
    const auto matches = resolveProfileSessions(c.profileIds, c.sessions);
    ASSERT_EQ(matches.size(), c.profileIds.size()) << c.name;
    for (size_t i = 0; i < matches.size(); ++i) {
        EXPECT_EQ(matches[i].profileId, c.profileIds[i]) << c.name << " #" << i;
        EXPECT_EQ(matches[i].paneId, c.paneIds[i]) << c.name << " #" << i;
        EXPECT_EQ(matches[i].missing, c.paneIds[i] == 0) << c.name << " #" << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    MultiExecute, ResolveProfileSessionsTest,
    ::testing::Values(
        MatchCase{"no sessions", {4}, {}, {0}},
        MatchCase{"no ids", {}, {{1, 4, true}}, {}},
        MatchCase{"first live pane in order", {4}, {{1, 4, true}, {2, 4, true}}, {1}},
        MatchCase{"a pane that is not live is passed over", {4}, {{1, 4, false}, {2, 4, true}}, {2}},
        MatchCase{"connecting only counts as missing", {4}, {{1, 4, false}}, {0}},
        MatchCase{"repeated id matches the same pane twice", {4, 4}, {{3, 4, true}}, {3, 3}},
        MatchCase{"order of the ids kept", {9, 4, 7}, {{1, 4, true}, {2, 9, true}}, {2, 1, 0}}));

} // namespace
} // namespace ovrin
