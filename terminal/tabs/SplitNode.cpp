/*
 * The tree is searched and reshaped here by recursion, without parent pointers or cached counts.
 * Queries by position flatten it through collectLeaves on each call, so they agree on one leaf
 * order. Edits work on the owning unique_ptr: findParent or slotOf finds the slot, and the new
 * subtree is moved into it. Pointers handed out are borrowed and end with their node.
 */
#include "terminal/tabs/SplitNode.h"

#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalPaneContent.h"

#include <algorithm>

namespace ovrin {

SplitNode::~SplitNode() {
    second.reset();
    first.reset();
    content.reset();
}

void SplitNode::collectLeaves(std::vector<IPaneContent*>& out) const {
    if (content) out.push_back(content.get());
    if (first) first->collectLeaves(out);
    if (second) second->collectLeaves(out);
}

// A dynamic_cast of a null content gives null, so inner nodes and panes of other kinds are passed
// over.
void SplitNode::forEachTerminalPane(const std::function<void(TerminalPane&)>& fn) const {
    if (auto* t = dynamic_cast<TerminalPaneContent*>(content.get()); t && t->pane) fn(*t->pane);
    if (first) first->forEachTerminalPane(fn);
    if (second) second->forEachTerminalPane(fn);
}

TerminalPane* SplitNode::findPane(uint32_t paneId) const {
    if (auto* t = dynamic_cast<TerminalPaneContent*>(content.get()); t && t->pane && t->pane->paneId == paneId)
        return t->pane.get();
    if (first)
        if (auto* p = first->findPane(paneId)) return p;
    return second ? second->findPane(paneId) : nullptr;
}

IPaneContent* SplitNode::findContent(uint32_t paneId) const {
    if (content && content->paneId() == paneId) return content.get();
    if (first)
        if (auto* c = first->findContent(paneId)) return c;
    return second ? second->findContent(paneId) : nullptr;
}

// A root has no parent, so a tree of one leaf gives an empty ParentRef even for its own pane;
// splitBeside handles that case before it asks.
SplitNode::ParentRef SplitNode::findParent(uint32_t paneId) {
    if (isLeaf()) return {};
    auto holds = [paneId](const std::unique_ptr<SplitNode>& n) {
        return n && n->content && n->content->paneId() == paneId;
    };
    if (holds(first)) return {this, true};
    if (holds(second)) return {this, false};
    if (first)
        if (auto r = first->findParent(paneId); r.parent) return r;
    return second ? second->findParent(paneId) : ParentRef{};
}

// Counts levels of splits, not panes: a lone leaf is 0, two panes are 1, and splitting one of
// those again gives 1 + max(1, 0) = 2.
int SplitNode::depth() const {
    if (isLeaf()) return 0;
    return 1 + std::max(first ? first->depth() : 0, second ? second->depth() : 0);
}

int SplitNode::leafCount() const {
    std::vector<IPaneContent*> leaves;
    collectLeaves(leaves);
    return static_cast<int>(leaves.size());
}

uint32_t SplitNode::paneIdAt(int index) const {
    std::vector<IPaneContent*> leaves;
    collectLeaves(leaves);
    // Without leaves the upper bound below would be -1, and std::clamp is undefined when that lies
    // under the lower one. With three leaves, index 7 becomes 2 and -1 becomes 0.
    if (leaves.empty()) return 0;
    index = std::clamp(index, 0, static_cast<int>(leaves.size()) - 1);
    return leaves[static_cast<size_t>(index)]->paneId();
}

int SplitNode::indexOfPane(uint32_t paneId) const {
    std::vector<IPaneContent*> leaves;
    collectLeaves(leaves);
    for (size_t i = 0; i < leaves.size(); ++i)
        if (leaves[i]->paneId() == paneId) return static_cast<int>(i);
    return 0;
}

namespace {

// Gives the address of the owning pointer, so the caller can refill it in place. The starting node
// itself is never matched: only its owner can replace a root.
std::unique_ptr<SplitNode>* slotOf(SplitNode& node, const SplitNode* child) {
    for (auto* slot : {&node.first, &node.second}) {
        if (!*slot) continue;
        if (slot->get() == child) return slot;
        if (auto* deeper = slotOf(**slot, child)) return deeper;
    }
    return nullptr;
}

} // namespace

bool SplitNode::replaceChild(const SplitNode* child, std::unique_ptr<SplitNode> replacement) {
    auto* slot = slotOf(*this, child);
    // Refilling the slot destroys the old child with all it still owns, so `child` dangles after a
    // true result.
    if (!slot) return false;
    *slot = std::move(replacement);
    return true;
}

void SplitNode::setRatio(float r) { ratio = std::clamp(r, kMinRatio, kMaxRatio); }

std::unique_ptr<SplitNode> makeTerminalLeaf(std::unique_ptr<TerminalPane> pane) {
    return makeLeaf(std::make_unique<TerminalPaneContent>(std::move(pane)));
}

std::unique_ptr<SplitNode> makeLeaf(std::unique_ptr<IPaneContent> content) {
    auto node = std::make_unique<SplitNode>();
    node->content = std::move(content);
    return node;
}

std::unique_ptr<SplitNode> makeSplit(int orientation, float ratio, std::unique_ptr<SplitNode> first,
                                     std::unique_ptr<SplitNode> second) {
    auto node = std::make_unique<SplitNode>();
    node->orientation = orientation;
    node->setRatio(ratio);
    node->first = std::move(first);
    node->second = std::move(second);
    return node;
}

bool splitBeside(std::unique_ptr<SplitNode>& root, uint32_t paneId, int orientation, std::unique_ptr<SplitNode> leaf) {
    if (root->isLeaf()) {
        root = makeSplit(orientation, 0.5f, std::move(root), std::move(leaf));
        return true;
    }
    auto ref = root->findParent(paneId);
    if (!ref.parent) return false;
    // Held by reference, because the old subtree moves out of this slot into the new split, which
    // then goes back into the same slot. The new leaf is second: on the right or below.
    auto& slot = ref.isFirst ? ref.parent->first : ref.parent->second;
    slot = makeSplit(orientation, 0.5f, std::move(slot), std::move(leaf));
    return true;
}

} // namespace ovrin
