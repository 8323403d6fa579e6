#pragma once

#include "terminal/tabs/IPaneContent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ovrin {

struct TerminalPane;

// A node of a tab's pane tree: a leaf holds one pane content, an inner node two subtrees side by side
// (orientation 0, first on the left) or stacked (1, first on top). Walks visit the first subtree first, so leaf
// order is left to right and top to bottom.
struct SplitNode {
    enum Orientation : int { SideBySide = 0, Stacked = 1 };
    static constexpr float kMinRatio = 0.1f;
    static constexpr float kMaxRatio = 0.9f;

    struct ParentRef {
        SplitNode* parent = nullptr;
        bool isFirst = false;
    };

    ~SplitNode();

    bool isLeaf() const { return !first && !second; }
    void collectLeaves(std::vector<IPaneContent*>& out) const;
    void forEachTerminalPane(const std::function<void(TerminalPane&)>& fn) const;
    TerminalPane* findPane(uint32_t paneId) const;
    IPaneContent* findContent(uint32_t paneId) const;
    ParentRef findParent(uint32_t paneId);
    int depth() const;
    int leafCount() const;
    // The index is clamped into the leaves; 0 when there are none.
    uint32_t paneIdAt(int index) const;
    // 0 when the pane is not in the tree.
    int indexOfPane(uint32_t paneId) const;
    // Puts the replacement where `child` hangs below this node; false (the replacement dropped) when not found.
    bool replaceChild(const SplitNode* child, std::unique_ptr<SplitNode> replacement);
    void setRatio(float r);

    std::unique_ptr<IPaneContent> content;
    int orientation = SideBySide;
    float ratio = 0.5f;
    std::unique_ptr<SplitNode> first;
    std::unique_ptr<SplitNode> second;
};

std::unique_ptr<SplitNode> makeTerminalLeaf(std::unique_ptr<TerminalPane> pane);
std::unique_ptr<SplitNode> makeLeaf(std::unique_ptr<IPaneContent> content);
std::unique_ptr<SplitNode> makeSplit(int orientation, float ratio, std::unique_ptr<SplitNode> first,
                                     std::unique_ptr<SplitNode> second);
// Puts `leaf` beside the pane `paneId` (a lone root leaf is that pane), halving its place; false when the pane is
// not in the tree, which is then unchanged.
bool splitBeside(std::unique_ptr<SplitNode>& root, uint32_t paneId, int orientation, std::unique_ptr<SplitNode> leaf);

} // namespace ovrin
