// The tab list: opening, activating, moving, pane focus, copy and paste, closing tabs and panes, splitting.
#include "terminal/tabs/TabManager.h"

#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "lumo/text/Clipboard.h"
#include "ssh/SshTransport.h"
#include "terminal/TerminalKeyInput.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace ovrin {

namespace {

// Carriage returns removed; empty when nothing but white space remains; otherwise ending in one line feed.
std::string normalizeCommandText(std::string text) {
    std::erase(text, '\r');
    if (text.find_first_not_of(" \t\n\v\f") == std::string::npos) return {};
    if (text.back() != '\n') text += '\n';
    return text;
}

} // namespace

TabEntry* TabManager::findTab(uint32_t tabId) const {
    for (const auto& t : tabs_)
        if (t->id == tabId) return t.get();
    return nullptr;
}

TerminalTabContent* TabManager::terminalContentOf(const TabEntry* entry) {
    if (!entry || !entry->content || entry->content->kind() != ITabContent::Terminal) return nullptr;
    return static_cast<TerminalTabContent*>(entry->content.get());
}

TabEntry* TabManager::activeTab() const { return findTab(activeTabId_); }
TerminalTabContent* TabManager::activeTerminalTab() const { return terminalContentOf(activeTab()); }

TerminalPane* TabManager::focusedTerminalPane() const {
    auto* content = activeTerminalTab();
    return content ? content->focusedPane() : nullptr;
}

TerminalPane* TabManager::findTerminalPane(uint32_t paneId) const {
    for (const auto& t : tabs_) {
        auto* content = terminalContentOf(t.get());
        if (!content || !content->root) continue;
        if (auto* pane = content->root->findPane(paneId)) return pane;
    }
    return nullptr;
}

bool TabManager::activeTabIsLive() const {
    auto* tab = activeTab();
    return tab && tab->content && tab->content->hasActiveSession();
}

bool TabManager::takeTabsChanged() { return std::exchange(tabsChanged_, false); }

std::vector<TabManager::ShellTabInfo> TabManager::shellTabInfos() const {
    std::vector<ShellTabInfo> out;
    out.reserve(tabs_.size());
    for (const auto& t : tabs_) {
        ShellTabInfo info;
        info.id = t->id;
        info.title = t->content ? t->content->title() : t->title;
        info.color = t->content ? t->content->tabColor() : t->color;
        info.active = t->id == activeTabId_;
        info.kind = t->content ? t->content->kind() : 0;
        out.push_back(std::move(info));
    }
    return out;
}

uint32_t TabManager::openTerminalTab(const ConnectionProfile& profile) {
    auto pane = createPane(profile);
    const uint32_t paneId = pane->paneId;
    auto entry = std::make_unique<TabEntry>();
    entry->id = nextTabId_++;
    entry->title = profile.name.empty() ? profile.username + "@" + profile.hostname : profile.name;
    entry->color = profile.colorOverride;
    auto content = std::make_unique<TerminalTabContent>(this, &fonts_, &settings_, entry->title, entry->color);
    content->profileId = profile.id;
    content->root = makeTerminalLeaf(std::move(pane));
    content->focusedPaneId = paneId;
    entry->content = std::move(content);
    if (std::string command = normalizeCommandText(profile.startupCmd); !command.empty())
        pendingCommands_[paneId] += command;
    if (auto* previous = activeTab(); previous && previous->content) previous->content->deactivate();
    const uint32_t id = entry->id;
    tabs_.push_back(std::move(entry));
    activeTabId_ = id;
    tabsChanged_ = true;
    return id;
}

void TabManager::activateTab(uint32_t tabId) {
    TabEntry* next = findTab(tabId);
    if (!next || tabId == activeTabId_) return;
    if (auto* previous = activeTab(); previous && previous->content) previous->content->deactivate();
    activeTabId_ = tabId;
    if (next->content) next->content->activate();
}

void TabManager::moveTab(uint32_t tabId, int newIndex) {
    auto it = std::find_if(tabs_.begin(), tabs_.end(), [tabId](const auto& t) { return t->id == tabId; });
    if (it == tabs_.end()) return;
    const int from = static_cast<int>(it - tabs_.begin());
    const int to = std::clamp(newIndex, 0, static_cast<int>(tabs_.size()) - 1);
    if (from == to) return;
    auto entry = std::move(*it);
    tabs_.erase(it);
    tabs_.insert(tabs_.begin() + to, std::move(entry));
}

void TabManager::focusPaneInActiveTab(uint32_t paneId) {
    if (auto* content = activeTerminalTab()) content->focusedPaneId = paneId;
}

bool TabManager::focusPaneAtPoint(float x, float y) {
    auto* content = activeTerminalTab();
    if (!content) return false;
    const uint32_t id = content->paneAtPoint(x, y);
    if (id == 0) return false;
    content->focusedPaneId = id;
    return true;
}

void TabManager::focusAdjacentPane(int step) {
    auto* content = activeTerminalTab();
    if (!content || !content->root) return;
    std::vector<IPaneContent*> leaves;
    content->root->collectLeaves(leaves);
    const int n = static_cast<int>(leaves.size());
    if (n < 2) return;
    auto it = std::find_if(leaves.begin(), leaves.end(),
                           [&](IPaneContent* c) { return c->paneId() == content->focusedPaneId; });
    if (it == leaves.end()) {
        content->focusedPaneId = leaves.front()->paneId();
        return;
    }
    const int i = static_cast<int>(it - leaves.begin());
    const int r = step % n;
    content->focusedPaneId = leaves[static_cast<size_t>((n + r + i) % n)]->paneId();
}

void TabManager::copySelectionOfPane(uint32_t paneId) {
    auto* content = activeTerminalTab();
    TerminalPane* pane = content && content->root ? content->root->findPane(paneId) : nullptr;
    if (!pane || !pane->emulator || !pane->scrollback || !pane->selection.active()) return;
    const std::string text = pane->selection.selectionText(pane->scrollback.get(), *pane->emulator);
    if (!text.empty()) lumo::clipboardSetText(text);
    pane->selection.clear();
}

void TabManager::pasteIntoPane(uint32_t paneId) {
    auto* content = activeTerminalTab();
    if (TerminalPane* pane = content && content->root ? content->root->findPane(paneId) : nullptr)
        pasteClipboard(*pane);
}

void TabManager::pasteClipboard(TerminalPane& pane) {
    if (!pane.connected || !pane.keyInput) return;
    const std::string text = lumo::clipboardGetText();
    if (text.empty()) return;
    broadcastSourcePaneId = pane.paneId;
    pane.keyInput->paste(text);
    broadcastSourcePaneId = 0;
}

void TabManager::closeTab(uint32_t tabId) {
    TabEntry* tab = findTab(tabId);
    if (!tab) return;
    if (tab->content && tab->content->hasActiveSession()) {
        pendingCloseTabId_ = tabId;
        return;
    }
    doCloseTab(tabId);
}

std::string TabManager::pendingCloseTabTitle() const {
    const TabEntry* tab = findTab(pendingCloseTabId_);
    return tab ? tab->title : std::string();
}

std::string TabManager::confirmCloseText() const {
    const TabEntry* tab = findTab(pendingCloseTabId_);
    if (tab && tab->content && tab->content->kind() == ITabContent::ObjectStorage)
        return "has work in progress. Closing it stops any transfer, delete or rename where it is. Close it anyway?";
    return "has an active SSH session. Close it anyway?";
}

void TabManager::confirmPendingClose() {
    doCloseTab(pendingCloseTabId_);
    pendingCloseTabId_ = 0;
}

void TabManager::doCloseTab(uint32_t tabId) {
    auto it = std::find_if(tabs_.begin(), tabs_.end(), [tabId](const auto& t) { return t->id == tabId; });
    if (it == tabs_.end()) return;
    const size_t index = static_cast<size_t>(it - tabs_.begin());
    if ((*it)->content) (*it)->content->deactivate();
    if (auto* content = terminalContentOf(it->get()); content && content->root) {
        content->root->forEachTerminalPane([this](TerminalPane& pane) {
            if (pane.transport) pane.transport->stop();
            if (sessionClosedHook_) sessionClosedHook_(pane.paneId);
            pane.releaseConnectThread();
        });
    }
    tabs_.erase(it);
    if (tabId == activeTabId_) {
        activeTabId_ = tabs_.empty() ? 0 : tabs_[std::min(index, tabs_.size() - 1)]->id;
    }
}

void TabManager::closeOtherTabs(uint32_t keepTabId) {
    std::vector<uint32_t> ids;
    for (const auto& t : tabs_)
        if (t->id != keepTabId) ids.push_back(t->id);
    for (auto id : ids) doCloseTab(id);
}

void TabManager::closeAllTabs() {
    while (!tabs_.empty()) doCloseTab(tabs_.back()->id);
    activeTabId_ = 0;
}

void TabManager::closeFocusedPane() {
    auto* content = activeTerminalTab();
    if (!content || !content->root) return;
    if (content->root->isLeaf()) {
        closeTab(activeTabId_);
        return;
    }
    const uint32_t focused = content->focusedPaneId;
    auto ref = content->root->findParent(focused);
    if (!ref.parent) return;
    if (TerminalPane* pane = content->root->findPane(focused)) {
        pendingCommands_.erase(pane->paneId);
        if (pane->transport) pane->transport->stop();
        if (sessionClosedHook_ && pane->connected) sessionClosedHook_(pane->paneId);
        pane->releaseConnectThread();
    }
    auto sibling = std::move(ref.isFirst ? ref.parent->second : ref.parent->first);
    if (ref.parent == content->root.get()) {
        content->root = std::move(sibling);
    } else {
        content->root->replaceChild(ref.parent, std::move(sibling));
    }
    content->focusedPaneId = content->root->paneIdAt(0);
}

void TabManager::splitFocusedPane(int orientation) {
    auto* content = activeTerminalTab();
    if (!content || !content->root) return;
    if (content->root->depth() >= kMaxSplitDepth) {
        spdlog::warn("Split ignored: max depth {} reached", kMaxSplitDepth);
        return;
    }
    IPaneContent* focused = content->root->findContent(content->focusedPaneId);
    if (!focused) return;
    TerminalPane* focusedTerminal = content->root->findPane(content->focusedPaneId);
    std::optional<ConnectionProfile> profile;
    if (focused->profileId() != 0 || !focusedTerminal || !focusedTerminal->profile) {
        profile = connections_.getProfile(focused->profileId());
        if (!profile) {
            spdlog::error("Split: profile {} not found", focused->profileId());
            return;
        }
    } else {
        profile = focusedTerminal->profile;
    }
    auto pane = createPane(*profile);
    if (profile->id == 0) pane->profile = profile;
    const uint32_t newId = pane->paneId;
    auto leaf = makeTerminalLeaf(std::move(pane));
    if (content->root->isLeaf()) {
        content->root = makeSplit(orientation, 0.5f, std::move(content->root), std::move(leaf));
    } else {
        auto ref = content->root->findParent(content->focusedPaneId);
        if (!ref.parent) {
            spdlog::error("Split: could not find parent of pane {}", content->focusedPaneId);
            return;
        }
        auto& slot = ref.isFirst ? ref.parent->first : ref.parent->second;
        slot = makeSplit(orientation, 0.5f, std::move(slot), std::move(leaf));
    }
    content->focusedPaneId = newId;
}

std::string TabManager::paneLabel(const TerminalPane& pane) {
    if (pane.profile) return pane.profile->username + "@" + pane.profile->hostname;
    if (pane.profileId > 0)
        if (auto p = connections_.getProfile(pane.profileId)) return p->username + "@" + p->hostname;
    return "pane " + std::to_string(pane.paneId);
}

} // namespace ovrin
