// The tab list: opening, activating, moving, pane focus, copy and paste, closing tabs and panes, splitting.
#include "terminal/tabs/TabManager.h"

#include "app/platform/LogEscape.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "lumo/text/Clipboard.h"
#include "ssh/SshTransport.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalKeyInput.h"
#include "terminal/snippets/SnippetCommands.h"
#include "terminal/tabs/ObjectStorageTab.h"
#include "terminal/tabs/PluginPanelState.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace ovrin {

// Answers questions about the tab list and carries out what the user does to tabs and panes. The
// list itself is kept by tabs_, while a terminal tab holds a split tree and the id of its focused
// pane, and most pane actions start from those two in the active tab. Closing runs in two stages:
// closeTab asks through prompts_ when a session is active, and doCloseTab then does the work
// without asking. Splitting and closing a pane both reshape the tree and must leave focusedPaneId
// naming a leaf that is still in it.
TabEntry* TabManager::findTab(uint32_t tabId) const { return tabs_.find(tabId); }

TerminalTabContent* TabManager::terminalContentOf(const TabEntry* entry) { return TabList::terminalContentOf(entry); }

TabEntry* TabManager::activeTab() const { return tabs_.active(); }
TerminalTabContent* TabManager::activeTerminalTab() const { return terminalContentOf(activeTab()); }

TerminalPane* TabManager::focusedTerminalPane() const {
    auto* content = activeTerminalTab();
    return content ? content->focusedPane() : nullptr;
}

TerminalPane* TabManager::findTerminalPane(uint32_t paneId) const { return tabs_.findTerminalPane(paneId); }

bool TabManager::activeTabIsLive() const {
    auto* tab = activeTab();
    return tab && tab->content && tab->content->hasActiveSession();
}

bool TabManager::activeTabHasResultsReady() const {
    auto* tab = activeTab();
    return tab && tab->content && tab->content->hasResultsReady();
}

bool TabManager::takeTabsChanged() { return tabs_.takeChanged(); }

// Several connected panes of one profile count once. Panes without a saved profile (id 0) are left
// out.
std::set<int32_t> TabManager::connectedProfileIds() const {
    std::set<int32_t> ids;
    tabs_.forEachTerminalPane([&ids](TabEntry&, TerminalPane& pane) {
        if (pane.connected && pane.profileId > 0) ids.insert(pane.profileId);
    });
    return ids;
}

namespace {

// The first tab of a name shows no number. With the title "loopback", number 3 and the content
// title "loopback (disconnected)", the result is "loopback (3) (disconnected)".
std::string numberedTitle(const TabEntry& tab) {
    std::string title = tab.content ? tab.content->title() : tab.title;
    if (tab.titleNumber <= 1) return title;
    // After the name, before a state the content adds ("loopback (2) (disconnected)").
    const std::string number = " (" + std::to_string(tab.titleNumber) + ")";
    // rfind with position 0 only tests whether the text starts with the tab's title. When the
    // content shows another name, the number goes to the end.
    if (title.rfind(tab.title, 0) == 0) return title.insert(tab.title.size(), number);
    return title + number;
}

} // namespace

// A snapshot of the tabs in list order. Title, colour and kind come from the content where there
// is one, since it may differ from what the entry was opened with.
std::vector<TabManager::ShellTabInfo> TabManager::shellTabInfos() const {
    std::vector<ShellTabInfo> out;
    out.reserve(tabs_.size());
    for (const auto& t : tabs()) {
        ShellTabInfo info;
        info.id = t->id;
        info.title = numberedTitle(*t);
        info.color = t->content ? t->content->tabColor() : t->color;
        info.active = t->id == activeTabId();
        info.kind = t->content ? t->content->kind() : 0;
        // With an empty broadcast group no pane can be a member, so the trees are not walked at
        // all. One member pane is enough to mark the whole tab.
        if (auto* content = terminalContentOf(t.get()); content && content->root && broadcastGroupSize() > 0)
            content->root->forEachTerminalPane([&](TerminalPane& pane) {
                if (isInBroadcastGroup(pane.paneId)) info.inBroadcastGroup = true;
            });
        out.push_back(std::move(info));
    }
    return out;
}

// Makes the pane first, wraps it as the only leaf of a new tree and returns the tab's id. A
// profile without a name is titled "user@host".
uint32_t TabManager::openTerminalTab(const ConnectionProfile& profile) {
    auto pane = createPane(profile);
    // Read now because the pane is moved into the leaf below; the focus and the queued command
    // both need the id.
    const uint32_t paneId = pane->paneId;
    auto entry = std::make_unique<TabEntry>();
    entry->title = profile.name.empty() ? profile.username + "@" + profile.hostname : profile.name;
    entry->color = profile.colorOverride;
    auto content = std::make_unique<TerminalTabContent>(this, &fonts_, &settings_, entry->title, entry->color);
    content->profileId = profile.id;
    content->root = makeTerminalLeaf(std::move(pane));
    content->focusedPaneId = paneId;
    entry->content = std::move(content);
    // The startup command is not sent here but queued under the pane's id. One that normalizes to
    // nothing leaves no entry in the queue.
    if (std::string command = normalizeCommandText(profile.startupCmd); !command.empty())
        pendingCommands_[paneId] += command;
    return tabs_.add(std::move(entry), true);
}

void TabManager::activateTab(uint32_t tabId) { tabs_.activate(tabId); }

void TabManager::moveTab(uint32_t tabId, int newIndex) { tabs_.move(tabId, newIndex); }

// The id is stored as given, without a look at the tree.
void TabManager::focusPaneInActiveTab(uint32_t paneId) {
    if (auto* content = activeTerminalTab()) content->focusedPaneId = paneId;
}

// False, with the focus unchanged, when no pane lies under the point.
bool TabManager::focusPaneAtPoint(float x, float y) {
    auto* content = activeTerminalTab();
    if (!content) return false;
    const uint32_t id = content->paneAtPoint(x, y);
    if (id == 0) return false;
    content->focusedPaneId = id;
    return true;
}

// Moves the focus by step leaves in the order collectLeaves gives them, wrapping at both ends.
// With fewer than two leaves there is nowhere to go.
void TabManager::focusAdjacentPane(int step) {
    auto* content = activeTerminalTab();
    if (!content || !content->root) return;
    std::vector<IPaneContent*> leaves;
    content->root->collectLeaves(leaves);
    const int n = static_cast<int>(leaves.size());
    if (n < 2) return;
    auto it = std::find_if(leaves.begin(), leaves.end(),
                           [&](IPaneContent* c) { return c->paneId() == content->focusedPaneId; });
    // The focused id names no leaf of this tree: start again from the first one.
    if (it == leaves.end()) {
        content->focusedPaneId = leaves.front()->paneId();
        return;
    }
    const int i = static_cast<int>(it - leaves.begin());
    // The remainder keeps the sign of step and lies between -(n-1) and n-1, so adding n below
    // keeps the index from going negative. With 3 leaves, i = 0 and step = -1: r = -1 and (3 - 1 +
    // 0) % 3 = 2, the last leaf.
    const int r = step % n;
    content->focusedPaneId = leaves[static_cast<size_t>((n + r + i) % n)]->paneId();
}

// Looks for the pane in the active tab only. A selection without text leaves the clipboard as it
// was, but the selection is cleared either way.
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

// Pastes into one pane and then passes the same text on to the broadcast. Nothing happens for a
// pane that is not connected or has no key input.
void TabManager::pasteClipboard(TerminalPane& pane) {
    if (!pane.connected || !pane.keyInput) return;
    const lumo::ClipboardRead read = lumo::clipboardRead();
    if (!read.ok) {
        // Said on the pane itself: nothing reached the host, and the user would otherwise wait for it.
        spdlog::warn("Paste into pane {} failed: {}", pane.paneId, escapeForLog(read.error));
        if (pane.emulator) pane.emulator->write("\r\n\033[31mNothing was pasted: " + read.error + ".\033[0m\r\n");
        return;
    }
    const std::string& text = read.text;
    if (text.empty()) return;
    spdlog::debug("Pasting {} bytes into pane {}", text.size(), pane.paneId);
    // The source id stays set through both the paste and the forwarding, while the pasting flag
    // covers the pane's own paste alone. Both are reset by hand, so an early return added in
    // between would leave them standing.
    broadcastSourcePaneId = pane.paneId;
    broadcastPasting_ = true;
    pane.keyInput->paste(text);
    broadcastPasting_ = false;
    forwardBroadcastPaste(pane.paneId, text);
    broadcastSourcePaneId = 0;
}

// The asking way to close: with an active session the tab stays open and only its id is noted,
// until confirmPendingClose.
void TabManager::closeTab(uint32_t tabId) {
    TabEntry* tab = findTab(tabId);
    if (!tab) return;
    if (tab->content && tab->content->hasActiveSession()) {
        prompts_.askClose(tabId);
        return;
    }
    doCloseTab(tabId);
}

std::string TabManager::pendingCloseTabTitle() const {
    const TabEntry* tab = findTab(prompts_.pendingClose());
    return tab ? tab->title : std::string();
}

// The text starts with its verb, so it reads on from the tab's name.
std::string TabManager::confirmCloseText() const {
    const TabEntry* tab = findTab(prompts_.pendingClose());
    if (tab && tab->content && tab->content->kind() == ITabContent::ObjectStorage)
        return "has work in progress. Closing it stops any transfer, delete or rename where it is. Close it anyway?";
    return "has an active SSH session. Close it anyway?";
}

// Taking the id also clears it, so one confirmation closes one tab. If that tab has gone in the
// meantime, doCloseTab finds nothing and returns.
void TabManager::confirmPendingClose() { doCloseTab(prompts_.takePendingClose()); }

// Closes without asking. Transfers are cancelled and terminal panes released while the content
// still exists; remove comes last because the tab and its content must not be used after it.
void TabManager::doCloseTab(uint32_t tabId) {
    TabEntry* tab = findTab(tabId);
    if (!tab) return;
    if (tab->content) {
        tab->content->deactivate();
        cancelSftpTransfers(*tab->content);
        if (auto* storage = dynamic_cast<ObjectStorageTab*>(tab->content.get())) storage->cancelPendingTransfers();
        // Otherwise a connect held for this pane would still come up as a VPN question after its
        // tab is gone.
        if (IPaneContent* single = tab->content->singlePane()) prompts_.dropPaneFromVpnLine(single->paneId());
    }
    if (auto* content = terminalContentOf(tab); content && content->root) {
        content->root->forEachTerminalPane([this](TerminalPane& pane) { releasePane(pane, true); });
    }
    tabs_.remove(tabId);
}

// Goes straight to doCloseTab, so active sessions are closed without a question.
void TabManager::closeOtherTabs(uint32_t keepTabId) {
    // The ids are collected first because doCloseTab removes entries from the list this loop
    // walks.
    std::vector<uint32_t> ids;
    for (const auto& t : tabs())
        if (t->id != keepTabId) ids.push_back(t->id);
    for (auto id : ids) doCloseTab(id);
}

// No question here either. Each round removes the last tab, which is what ends the loop.
void TabManager::closeAllTabs() {
    while (!tabs_.empty()) doCloseTab(tabs().back()->id);
}

// Closes the focused leaf and lets its sibling take the place of their common parent. A tab's only
// pane closes the whole tab, which may ask first; a pane in a split goes without a question.
void TabManager::closeFocusedPane() {
    auto* content = activeTerminalTab();
    if (!content || !content->root) return;
    if (content->root->isLeaf()) {
        closeTab(activeTabId());
        return;
    }
    const uint32_t focused = content->focusedPaneId;
    auto ref = content->root->findParent(focused);
    if (!ref.parent) return;
    // The pane must be let go of before the tree changes, since the closed leaf is destroyed with
    // its parent below. A terminal pane is released; any other kind has its transfers cancelled
    // and leaves the VPN line.
    if (TerminalPane* pane = content->root->findPane(focused)) {
        releasePane(*pane, pane->connected);
    } else if (IPaneContent* other = content->root->findContent(focused)) {
        other->cancelPendingTransfers();
        prompts_.dropPaneFromVpnLine(focused);
    }
    // Moved out of the parent first, so that replacing the parent destroys only the closed side.
    // In a split of A and B with A closed, B's whole subtree moves up one level.
    auto sibling = std::move(ref.isFirst ? ref.parent->second : ref.parent->first);
    if (ref.parent == content->root.get()) {
        content->root = std::move(sibling);
    } else {
        content->root->replaceChild(ref.parent, std::move(sibling));
    }
    // The old focus named the closed pane, so the first leaf of what remains takes it.
    content->focusedPaneId = content->root->paneIdAt(0);
}

// Opens a second terminal for the focused pane's profile beside it and focuses the new one. The
// focused pane may be an SFTP leaf, as only its profile id is needed then.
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
    // A saved profile is read from the database again, so the new pane gets its present settings.
    // Only a terminal pane with id 0 that carries its own profile is split from that copy, as
    // there is no saved one to look up.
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
    // The new pane keeps the unsaved profile too, so it can itself be split later.
    if (profile->id == 0) pane->profile = profile;
    // The panels open beside the pane split stay there; doubled in the new half, they would leave neither terminal
    // room to work in.
    startWithoutPanels(*pane->pluginViewData);
    const uint32_t newId = pane->paneId;
    auto leaf = makeTerminalLeaf(std::move(pane));
    if (!splitBeside(content->root, content->focusedPaneId, orientation, std::move(leaf))) {
        spdlog::error("Split: could not find parent of pane {}", content->focusedPaneId);
        // The pane never reached the tree, so the connector is told to give up whatever it has
        // under this id.
        connector_.abandon(newId);
        return;
    }
    content->focusedPaneId = newId;
}

// The pane number appears only in a split and counts from 1. For the second pane of the second
// "web" tab this gives "web (2), pane 2". Empty when no tab has a terminal pane with this id.
std::string TabManager::paneDisplayName(uint32_t paneId) const {
    for (const auto& tab : tabs()) {
        const TerminalTabContent* content = terminalContentOf(tab.get());
        if (!content || !content->root || !content->root->findPane(paneId)) continue;
        // The name the tab bar shows, without a state the content adds to it ("(disconnected)").
        std::string name = tab->title;
        if (tab->titleNumber > 1) name += " (" + std::to_string(tab->titleNumber) + ")";
        if (content->root->leafCount() > 1)
            name += ", pane " + std::to_string(content->root->indexOfPane(paneId) + 1);
        return name;
    }
    return {};
}

// Prefers the profile the pane carries, then the saved one. When neither can be had the id must
// do, as in "pane 7".
std::string TabManager::paneLabel(const TerminalPane& pane) {
    if (pane.profile) return pane.profile->username + "@" + pane.profile->hostname;
    if (pane.profileId > 0)
        if (auto p = connections_.getProfile(pane.profileId)) return p->username + "@" + p->hostname;
    return "pane " + std::to_string(pane.paneId);
}

} // namespace ovrin
