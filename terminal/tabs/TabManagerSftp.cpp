// SFTP tabs and SFTP leaves of a terminal tab's split tree: opening, splitting, the VPN hold, closing.
#include "terminal/tabs/TabManager.h"

#include "app/Events.h"
#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "terminal/tabs/ObjectStorageTab.h"
#include "terminal/tabs/SplitNode.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <spdlog/spdlog.h>

namespace ovrin {

// Opens SFTP browsers, either as a tab of their own or as leaves in the split tree of a terminal
// tab, and runs the chores that reach into both. Each opening path takes a pane from the factory,
// hands it to its owner and passes it to startSftpConnect, which either connects it or puts it in
// the VPN line of prompts_. The chores walk the tab list and look in two places per tab: the
// single pane of its content and the leaves of its terminal tree. Close requests are worked off by
// closePanesAsked through the ordinary closing of the focused pane.
void TabManager::onConnectSftpRequest(const Events::ConnectSftpRequest& e) { openSftpTab(e.profileId); }

// Returns the new tab's id, or 0 when there is no transfer queue or no such profile; both are
// checked before a pane id is used up.
uint32_t TabManager::openSftpTab(int profileId) {
    if (!sftpAvailable()) {
        spdlog::error("openSftpTab: no transfer queue wired");
        return 0;
    }
    auto profile = connections_.getProfile(profileId);
    if (!profile) {
        spdlog::error("openSftpTab: profile {} not found", profileId);
        return 0;
    }
    auto entry = std::make_unique<TabEntry>();
    entry->title = profile->name.empty() ? profile->username + "@" + profile->hostname : profile->name;
    entry->color = profile->colorOverride;
    auto pane = sftpFactory_.makePane(nextPaneId_++, &releasedTextures_);
    // Ownership of the pane moves into the tab content on the next line, so the plain pointer is
    // taken first for the connect below.
    IPaneContent* paneRef = pane.get();
    entry->content = sftpFactory_.makeTab(std::move(pane), profile->colorOverride);
    // Copied because the entry itself is moved into the list before the log line needs its title.
    const std::string title = entry->title;
    const uint32_t tabId = tabs_.add(std::move(entry), true);
    // Started once the tab is in the list, so a pane that ends up waiting for the VPN answer can
    // already be found by its id.
    startSftpConnect(*paneRef, *profile);
    spdlog::info("Opened SFTP tab for '{}'", escapeForLog(title));
    return tabId;
}

// Connects the pane, or holds it when its profile needs a VPN that is not detected. A confirmation
// counts for one profile id only, and the value 0 means none was given, so a profile with id 0
// never passes as confirmed. A held pane stays where it is, unconnected.
void TabManager::startSftpConnect(IPaneContent& pane, const ConnectionProfile& profile) {
    const bool confirmed = vpnConfirmedProfileId_ != 0 && vpnConfirmedProfileId_ == profile.id;
    if (vpnMissingFor(profile) && !confirmed) {
        spdlog::warn("SFTP: pane {} waits: profile {} requires a VPN and none is detected", pane.paneId(),
                     profile.id);
        prompts_.holdPaneForVpn(pane.paneId(), profile);
        return;
    }
    pane.connectProfile(profile.id);
}

// Finds a pane by id in both places it can live. A leaf must also be of the Sftp kind, because the
// same tree holds terminal panes. Null for id 0 or an id without a match.
IPaneContent* TabManager::findSftpPane(uint32_t paneId) const {
    if (paneId == 0) return nullptr;
    for (const auto& tab : tabs()) {
        if (!tab->content) continue;
        if (IPaneContent* single = tab->content->singlePane(); single && single->paneId() == paneId) return single;
        if (auto* terminal = terminalContentOf(tab.get()); terminal && terminal->root) {
            IPaneContent* leaf = terminal->root->findContent(paneId);
            if (leaf && leaf->kind() == IPaneContent::Sftp) return leaf;
        }
    }
    return nullptr;
}

// Builds a leaf for the caller to place in a tree; the connect is started, or held, before that
// happens. An empty cwd leaves the pane's path alone.
std::unique_ptr<SplitNode> TabManager::makeSftpLeaf(const ConnectionProfile& profile, const std::string& cwd) {
    auto pane = sftpFactory_.makePane(nextPaneId_++, &releasedTextures_);
    const uint32_t id = pane->paneId();
    // The callback carries the id and not the pane, so it keeps no pointer to an object that may
    // be gone.
    pane->setOnClosePane([this, id] { requestClosePane(id); });
    IPaneContent* paneRef = pane.get();
    auto leaf = makeLeaf(std::move(pane));
    startSftpConnect(*paneRef, profile);
    if (!cwd.empty()) paneRef->restorePath(cwd);
    return leaf;
}

// Puts an SFTP pane for the focused pane's profile beside it and moves the focus there. Every
// check that can refuse comes before the pane is made.
void TabManager::splitFocusedPaneSftp(int orientation) {
    auto* content = activeTerminalTab();
    if (!content || !content->root) return;
    if (!sftpAvailable()) {
        spdlog::error("Split+SFTP: no transfer queue wired");
        return;
    }
    if (content->root->depth() >= kMaxSplitDepth) {
        spdlog::warn("Split+SFTP: max split depth reached");
        return;
    }
    IPaneContent* focused = content->root->findContent(content->focusedPaneId);
    if (!focused) {
        spdlog::error("Split+SFTP: no focused pane");
        return;
    }
    if (focused->profileId() <= 0) {
        spdlog::warn("Split+SFTP: quick-connect sessions have no saved profile to browse");
        return;
    }
    auto profile = connections_.getProfile(focused->profileId());
    if (!profile) {
        spdlog::error("Split: profile {} not found", focused->profileId());
        return;
    }
    auto pane = sftpFactory_.makePane(nextPaneId_++, &releasedTextures_);
    const uint32_t newId = pane->paneId();
    pane->setOnClosePane([this, newId] { requestClosePane(newId); });
    IPaneContent* paneRef = pane.get();
    auto leaf = makeLeaf(std::move(pane));
    // The connect waits until the leaf has its place: when the split fails, nothing has been
    // started or held for the new pane.
    if (!splitBeside(content->root, content->focusedPaneId, orientation, std::move(leaf))) {
        spdlog::error("Split: could not find parent of pane {}", content->focusedPaneId);
        return;
    }
    content->focusedPaneId = newId;
    startSftpConnect(*paneRef, *profile);
}

// Leaves of other kinds are passed over. Object storage tabs are not handled here; doCloseTab
// cancels theirs itself.
void TabManager::cancelSftpTransfers(ITabContent& content) {
    if (IPaneContent* single = content.singlePane()) single->cancelPendingTransfers();
    auto* terminal = dynamic_cast<TerminalTabContent*>(&content);
    if (!terminal || !terminal->root) return;
    std::vector<IPaneContent*> leaves;
    terminal->root->collectLeaves(leaves);
    for (IPaneContent* leaf : leaves)
        if (leaf && leaf->kind() == IPaneContent::Sftp) leaf->cancelPendingTransfers();
}

// Collects finished work from the SFTP panes of all tabs, not just the active one, and tells
// whether any of them changed.
bool TabManager::takeSftpResults() {
    bool changed = false;
    std::vector<IPaneContent*> leaves;
    for (const auto& tab : tabs()) {
        if (!tab->content) continue;
        // takeResults stands left of the "||" so that it runs even when changed is already true;
        // the other way round, the first pane with news would keep the later ones from being
        // emptied.
        if (IPaneContent* single = tab->content->singlePane()) changed = single->takeResults() || changed;
        if (auto* terminal = terminalContentOf(tab.get()); terminal && terminal->root) {
            leaves.clear();
            terminal->root->collectLeaves(leaves);
            for (IPaneContent* leaf : leaves)
                if (leaf && leaf->kind() == IPaneContent::Sftp) changed = leaf->takeResults() || changed;
        }
    }
    return changed;
}

// Unlike the cancelling above, this reaches leaves of every kind, and object storage tabs too.
void TabManager::detachPaneHosts() {
    for (const auto& tab : tabs()) {
        if (!tab->content) continue;
        if (auto* storage = dynamic_cast<ObjectStorageTab*>(tab->content.get())) storage->detachHost();
        if (IPaneContent* single = tab->content->singlePane()) single->detachHost();
        if (auto* terminal = terminalContentOf(tab.get()); terminal && terminal->root) {
            std::vector<IPaneContent*> leaves;
            terminal->root->collectLeaves(leaves);
            for (IPaneContent* leaf : leaves)
                if (leaf) leaf->detachHost();
        }
    }
}

// Closes the panes whose ids were gathered in panesToClose_. An id that is no longer in any tree
// is skipped.
void TabManager::closePanesAsked() {
    // The list is taken over first, so an id added while panes are being closed waits for the next
    // call instead of disturbing this loop.
    const std::vector<uint32_t> ids = std::move(panesToClose_);
    panesToClose_.clear();
    for (uint32_t id : ids) {
        for (const auto& tab : tabs()) {
            auto* content = terminalContentOf(tab.get());
            if (!content || !content->root || !content->root->findContent(id)) continue;
            // closeFocusedPane works on the active tab's focused pane, so both are pointed at the
            // target first.
            if (tab->id != activeTabId()) activateTab(tab->id);
            content->focusedPaneId = id;
            closeFocusedPane();
            // Closing may have removed the tab from the list being walked, so the walk must end
            // here; the next id starts a fresh one.
            break;
        }
    }
}

} // namespace ovrin
