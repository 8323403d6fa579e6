#include "terminal/tabs/BroadcastInput.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

// Panes 1..5: 4 is not live; labels "h1".."h5".
std::vector<BroadcastPane> fivePanes() {
    std::vector<BroadcastPane> panes;
    for (uint32_t id = 1; id <= 5; ++id) panes.push_back({id, "h" + std::to_string(id), id != 4});
    return panes;
}

using Ids = std::vector<uint32_t>;

struct TargetCase {
    const char* name;
    int mode;
    Ids group;
    bool started;     // switched on, agreeing to what computeTargets gave then
    Ids liveAfter;    // panes that went live after the start
    uint32_t source;
    Ids computed;     // computeTargets
    Ids targets;      // targets
    Ids waiting;      // waiting
};

class BroadcastTargetsTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(BroadcastTargetsTest, TargetsAreLiveAgreedPanesButTheSource) {
    const auto& c = GetParam();
    BroadcastInput state;
    state.mode = c.mode;
    state.group.insert(c.group.begin(), c.group.end());
    auto panes = fivePanes();
    for (auto& p : panes)
        for (uint32_t id : c.liveAfter)
            if (p.paneId == id) p.live = false;
    if (c.started) state.start(state.computeTargets(panes, c.source), c.source);
    for (auto& p : panes)
        for (uint32_t id : c.liveAfter)
            if (p.paneId == id) p.live = true;
    EXPECT_EQ(state.computeTargets(panes, c.source), c.computed) << c.name;
    EXPECT_EQ(state.targets(panes, c.source), c.targets) << c.name;
    EXPECT_EQ(state.waiting(panes, c.source), c.waiting) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Broadcast, BroadcastTargetsTest, ::testing::Values(
    TargetCase{"off: nothing is sent, the would-be targets are known", 0, {}, false, {}, 1, {2, 3, 5}, {}, {}},
    TargetCase{"every live pane but the source", 0, {}, true, {}, 1, {2, 3, 5}, {2, 3, 5}, {}},
    TargetCase{"group only, a dead member never", 1, {3, 4}, true, {}, 2, {3}, {3}, {}},
    TargetCase{"mode other than 1 ignores the group", 7, {3}, true, {}, 2, {1, 3, 5}, {1, 3, 5}, {}},
    TargetCase{"a session live after the start waits", 0, {}, true, {5}, 1, {2, 3, 5}, {2, 3}, {5}},
    TargetCase{"a group member is agreed to when it goes live", 1, {2, 5}, true, {5}, 1, {2, 5}, {2, 5}, {}},
    TargetCase{"no source: every live pane", 0, {}, true, {}, 0, {1, 2, 3, 5}, {1, 2, 3, 5}, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(BroadcastInputTest, SwitchingAndTheGroupKeepTheirOwnState) {
    auto panes = fivePanes();
    BroadcastInput state;
    state.start({2}, 1);
    EXPECT_FALSE(state.confirmBeforeEnable);
    // Typing in 2 reaches the source it was started from, not the panes nobody agreed to.
    EXPECT_EQ(state.targets(panes, 2), Ids{1});
    EXPECT_EQ(state.waiting(panes, 2), (Ids{3, 5}));
    state.admit({5});
    EXPECT_EQ(state.targets(panes, 2), (Ids{1, 5}));

    // A session that ends leaves the group but stays agreed to; a closed pane is forgotten.
    state.toggleMember(5);
    state.mode = 1;
    state.remove(5);
    EXPECT_FALSE(state.contains(5));
    EXPECT_EQ(state.mode, 1);
    state.mode = 0;
    EXPECT_EQ(state.targets(panes, 2), (Ids{1, 5}));
    state.forget(5);
    EXPECT_EQ(state.targets(panes, 2), Ids{1});

    state.stop();
    EXPECT_FALSE(state.enabled);
    EXPECT_TRUE(state.confirmBeforeEnable);
    state.start({3}, 1);
    EXPECT_EQ(state.targets(panes, 1), Ids{3}) << "a new start agrees afresh";
}

TEST(BroadcastInputTest, LabelsFollowTargetOrderAndFallBackToTheId) {
    BroadcastInput state;
    state.mode = 1;
    state.group = {5, 2};
    EXPECT_EQ(state.targetLabels(fivePanes(), 1), (std::vector<std::string>{"h2", "h5"}));
    EXPECT_EQ(BroadcastInput::labelsOf(fivePanes(), {3, 9}), (std::vector<std::string>{"h3", "9"}));
}

} // namespace
} // namespace ovrin
