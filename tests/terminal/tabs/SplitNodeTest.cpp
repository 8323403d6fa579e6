/*
 * Checks the binary tree that lays out a tab's panes, where inner nodes are splits and leaves own
 * the pane contents. The tests build small trees bottom-up from owned nodes, then query them by
 * pane id, by leaf position and by kind, and finally replace a node inside one. Leaves are counted
 * from the first child to the second, and both the index lookups and the walks rely on that order.
 * Terminal lookups pass over other kinds of leaf, while content lookups see them all.
 */
#include "terminal/tabs/SplitNode.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalPaneContent.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

std::unique_ptr<TerminalPane> pane(uint32_t id) {
    auto p = std::make_unique<TerminalPane>();
    p->paneId = id;
    return p;
}

// A file-browser leaf stands in for any pane that is not a terminal.
class OtherPane final : public IPaneContent {
public:
    explicit OtherPane(uint32_t id) : id_(id) {}
    int kind() const override { return Sftp; }
    uint32_t paneId() const override { return id_; }
    int profileId() const override { return 0; }
    bool isActive() const override { return false; }
    std::string sceneSignature() const override { return "sftp"; }

private:
    uint32_t id_;
};

// ((1 | 2) over 3) beside 4, where 3 is not a terminal.
std::unique_ptr<SplitNode> sample() {
    // Built as a separate node first, then moved into the root, which owns it from there on.
    auto left = makeSplit(SplitNode::Stacked, 0.5f,
                          makeSplit(SplitNode::SideBySide, 0.5f, makeTerminalLeaf(pane(1)), makeTerminalLeaf(pane(2))),
                          makeLeaf(std::make_unique<OtherPane>(3)));
    return makeSplit(SplitNode::SideBySide, 0.5f, std::move(left), makeTerminalLeaf(pane(4)));
}

TEST(SplitNode, WalksInLeafOrderAndFindsByKind) {
    auto root = sample();
    // Depth counts the steps down to the deepest leaf: root, left side, inner split, pane 1 makes
    // 3. A lone leaf has depth 0.
    EXPECT_EQ(root->depth(), 3);
    EXPECT_EQ(root->leafCount(), 4);
    std::vector<uint32_t> terminals;
    root->forEachTerminalPane([&](TerminalPane& p) { terminals.push_back(p.paneId); });
    EXPECT_EQ(terminals, (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(root->findPane(3), nullptr);
    ASSERT_NE(root->findContent(3), nullptr);
    EXPECT_EQ(root->findContent(3)->kind(), IPaneContent::Sftp);
    // Positions out of range are clamped to the ends, so -1 gives the first leaf and 99 the last.
    EXPECT_EQ(root->paneIdAt(-1), 1u);
    EXPECT_EQ(root->paneIdAt(99), 4u);
    EXPECT_EQ(root->indexOfPane(3), 2);
    // An unknown id gives 0, which is also the index of the first leaf, so the result can't tell a
    // miss from a hit there.
    EXPECT_EQ(root->indexOfPane(77), 0);
    auto ref = root->findParent(2);
    ASSERT_NE(ref.parent, nullptr);
    EXPECT_FALSE(ref.isFirst);
    EXPECT_EQ(ref.parent->first->content->paneId(), 1u);
}

TEST(SplitNode, SingleLeafHasNoParentAndRatiosAreClamped) {
    auto leaf = makeTerminalLeaf(pane(5));
    EXPECT_EQ(leaf->depth(), 0);
    EXPECT_EQ(leaf->leafCount(), 1);
    EXPECT_EQ(leaf->findParent(5).parent, nullptr);
    // The ratio is held between 0.1 and 0.9, so neither side can shrink to nothing: 0.95 becomes
    // 0.9, and 0.05 below becomes 0.1.
    EXPECT_FLOAT_EQ(makeSplit(0, 0.95f, makeTerminalLeaf(pane(1)), makeTerminalLeaf(pane(2)))->ratio, 0.9f);
    EXPECT_FLOAT_EQ(makeSplit(0, 0.05f, makeTerminalLeaf(pane(1)), makeTerminalLeaf(pane(2)))->ratio, 0.1f);
    // Content without a pane must still answer queries, with id 0 and inactive.
    TerminalPaneContent empty(nullptr);
    EXPECT_EQ(empty.paneId(), 0u);
    EXPECT_FALSE(empty.isActive());
}

TEST(SplitNode, ReplaceChildSwapsADeepNodeAndKeepsAMissOwned) {
    auto root = sample();
    // A plain pointer into the tree, used to name the node to replace. Don't follow it after the
    // swap, when the tree no longer holds that node.
    SplitNode* inner = root->first->first.get();  // the 1 | 2 split
    EXPECT_TRUE(root->replaceChild(inner, makeTerminalLeaf(pane(9))));
    std::vector<IPaneContent*> leaves;
    root->collectLeaves(leaves);
    // Panes 1 and 2 leave with their split and pane 9 takes their place, so four leaves become
    // three.
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0]->paneId(), 9u);
    // This node was never in the tree, so the replacement is refused and the three leaves stay.
    auto stranger = makeTerminalLeaf(pane(10));
    EXPECT_FALSE(root->replaceChild(stranger.get(), makeTerminalLeaf(pane(11))));
    EXPECT_EQ(root->leafCount(), 3);
}

} // namespace
} // namespace ovrin
