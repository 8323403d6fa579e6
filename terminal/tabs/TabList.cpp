/*
 * Tabs are kept by unique_ptr in display order and the active one is remembered by id, so moving a
 * tab changes neither the active tab nor the address of a TabEntry. Ids count up from 1; 0 stands
 * for no active tab. Switching with activate tells the old content first, then changes activeId_,
 * then tells the new content.
 */
#include "terminal/tabs/TabList.h"

#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <algorithm>
#include <set>

namespace ovrin {

TabEntry* TabList::find(uint32_t tabId) const {
    for (const auto& t : tabs_)
        if (t->id == tabId) return t.get();
    return nullptr;
}

TerminalTabContent* TabList::terminalContentOf(const TabEntry* entry) {
    if (!entry || !entry->content || entry->content->kind() != ITabContent::Terminal) return nullptr;
    return static_cast<TerminalTabContent*>(entry->content.get());
}

// The smallest number no open tab of the same title and kind holds, so a closed tab's number is given again.
int TabList::freeTitleNumber(const TabEntry& entry) const {
    const int kind = entry.content ? entry.content->kind() : 0;
    // Collecting the numbers in use finds gaps that a plain count would miss: with 1 and 3 taken
    // the answer is 2. A tab without content counts as kind 0.
    std::set<int> used;
    for (const auto& t : tabs_)
        if (t->title == entry.title && (t->content ? t->content->kind() : 0) == kind) used.insert(t->titleNumber);
    int n = 1;
    while (used.contains(n)) ++n;
    return n;
}

uint32_t TabList::add(std::unique_ptr<TabEntry> entry, bool activate) {
    // Numbered before the entry joins tabs_; otherwise it would meet its own default of 1 and a
    // first tab would become 2.
    entry->titleNumber = freeTitleNumber(*entry);
    entry->id = nextId_++;
    const uint32_t id = entry->id;
    if (activate) {
        if (auto* previous = active(); previous && previous->content) previous->content->deactivate();
        activeId_ = id;
        changed_ = true;
    }
    tabs_.push_back(std::move(entry));
    return id;
}

void TabList::activate(uint32_t tabId) {
    TabEntry* next = find(tabId);
    if (!next || tabId == activeId_) return;
    if (auto* previous = active(); previous && previous->content) previous->content->deactivate();
    activeId_ = tabId;
    if (next->content) next->content->activate();
}

void TabList::step(int delta) {
    const int n = static_cast<int>(tabs_.size());
    if (n <= 1) return;
    for (int i = 0; i < n; ++i) {
        if (tabs_[static_cast<size_t>(i)]->id != activeId_) continue;
        // A C++ remainder keeps the sign, hence the added n: from index 0 of 4 with delta -1, -1 %
        // 4 is -1, and (-1 + 4) % 4 is 3, the last tab.
        activate(tabs_[static_cast<size_t>(((i + delta) % n + n) % n)]->id);
        return;
    }
}

void TabList::move(uint32_t tabId, int newIndex) {
    auto it = std::find_if(tabs_.begin(), tabs_.end(), [tabId](const auto& t) { return t->id == tabId; });
    if (it == tabs_.end()) return;
    const int from = static_cast<int>(it - tabs_.begin());
    // The index is the place after the move: A of A B C D moved to 2 is taken out, leaving B C D,
    // and goes back in as B C A D.
    const int to = std::clamp(newIndex, 0, static_cast<int>(tabs_.size()) - 1);
    if (from == to) return;
    auto entry = std::move(*it);
    tabs_.erase(it);
    tabs_.insert(tabs_.begin() + to, std::move(entry));
}

std::unique_ptr<TabEntry> TabList::remove(uint32_t tabId) {
    auto it = std::find_if(tabs_.begin(), tabs_.end(), [tabId](const auto& t) { return t->id == tabId; });
    if (it == tabs_.end()) return nullptr;
    const size_t index = static_cast<size_t>(it - tabs_.begin());
    auto entry = std::move(*it);
    tabs_.erase(it);
    // After the erase the right-hand neighbour has the same index. Removing the last of three tabs
    // gives min(2, 1) = 1, the new last.
    if (tabId == activeId_) activeId_ = tabs_.empty() ? 0 : tabs_[std::min(index, tabs_.size() - 1)]->id;
    return entry;
}

// The visitor must not add, remove or move tabs, because the vector is being iterated.
void TabList::forEachTerminalPane(const std::function<void(TabEntry&, TerminalPane&)>& visit) const {
    for (const auto& tab : tabs_) {
        auto* content = terminalContentOf(tab.get());
        if (!content || !content->root) continue;
        content->root->forEachTerminalPane([&](TerminalPane& pane) { visit(*tab, pane); });
    }
}

TerminalPane* TabList::findTerminalPane(uint32_t paneId) const {
    for (const auto& t : tabs_) {
        auto* content = terminalContentOf(t.get());
        if (!content || !content->root) continue;
        if (auto* pane = content->root->findPane(paneId)) return pane;
    }
    return nullptr;
}

} // namespace ovrin
