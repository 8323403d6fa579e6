// Saving the open terminal tabs into the window state and opening them again at the next start.
#include "terminal/tabs/TabManager.h"

#include "app/WindowState.h"
#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "terminal/tabs/ObjectStorageTab.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>

namespace ovrin {

namespace {

// Turns the open tabs into plain records and rebuilds tabs from them at the next start. Saving
// flattens each split tree recursively into nested nodes; restoring looks up connections by id and
// builds panes from the leaves upwards. What no longer resolves, such as a deleted profile, is
// logged and skipped, so fewer tabs may come back than were saved. The active tab is saved as a
// position in the record list and becomes a tab id again on restore.
SplitNodeState splitTreeToState(const SplitNode& node) {
    SplitNodeState out;
    if (node.isLeaf()) {
        out.isLeaf = true;
        // A leaf without content is written as a terminal with profile 0 and no host, which
        // buildSplitTree skips when reading it back.
        out.profileId = node.content ? node.content->profileId() : 0;
        const bool sftp = node.content && node.content->kind() == IPaneContent::Sftp;
        out.kind = sftp ? "sftp" : "terminal";
        if (sftp) out.cwd = node.content->currentPath();
        // A quick-connect pane has no profile to look up at the next start: where it connected is kept instead,
        // with the method it ended up using and no secret.
        const TerminalPane* pane = node.content && !sftp ? node.findPane(node.content->paneId()) : nullptr;
        if (out.profileId <= 0 && pane && pane->profile) {
            out.host = pane->profile->hostname;
            out.port = pane->profile->port;
            out.user = pane->profile->username;
            out.authMethod = pane->profile->authMethod;
        }
        return out;
    }
    out.isLeaf = false;
    // buildSplitTree maps these words back, reading anything but "horizontal" as side by side, so
    // both places have to change together.
    out.direction = node.orientation == SplitNode::Stacked ? "horizontal" : "vertical";
    out.ratio = node.ratio;
    if (node.first) out.first = std::make_unique<SplitNodeState>(splitTreeToState(*node.first));
    if (node.second) out.second = std::make_unique<SplitNodeState>(splitTreeToState(*node.second));
    return out;
}

// The profile a quick-connect leaf connects with again, as the quick-connect dialog builds it. Values a file of
// this program cannot hold fall back to the dialog's defaults.
ConnectionProfile restoredQuickConnectProfile(const SplitNodeState& node) {
    // A port of 0 or 70000 becomes 22, and a method other than "password" becomes "agent".
    return TabManager::quickConnectProfile(node.host, node.port >= 1 && node.port <= 65535 ? node.port : 22, node.user,
                                           node.authMethod == "password" ? "password" : "agent");
}

} // namespace

void TabManager::saveSession(std::vector<TabState>& out, int& activeIndex) const {
    out.clear();
    activeIndex = 0;
    for (const auto& tab : tabs()) {
        if (IPaneContent* single = tab->content ? tab->content->singlePane() : nullptr;
            single && single->kind() == IPaneContent::Sftp) {
            TabState state;
            state.kind = "sftp";
            state.profileId = single->profileId();
            state.cwd = single->currentPath();
            // The size before the push is the position this record is about to take, so the index
            // counts records, not tabs. With tabs A, B and C, where B has nothing to save and C is
            // active, activeIndex becomes 1.
            if (tab->id == activeTabId()) activeIndex = static_cast<int>(out.size());
            out.push_back(std::move(state));
            continue;
        }
        if (auto* storage = dynamic_cast<const ObjectStorageTab*>(tab->content.get())) {
            TabState state;
            state.kind = "s3";
            state.s3ConnectionId = storage->connectionId();
            const std::string location = storage->locationText();
            const size_t slash = location.find('/');
            // Splits at the first slash: "photos/2024/may" gives bucket "photos" and prefix
            // "2024/may". Without a slash, substr takes the whole text as the bucket and the
            // prefix is left alone.
            state.bucket = location.substr(0, slash);
            if (slash != std::string::npos) state.prefix = location.substr(slash + 1);
            if (tab->id == activeTabId()) activeIndex = static_cast<int>(out.size());
            out.push_back(std::move(state));
            continue;
        }
        auto* content = terminalContentOf(tab.get());
        // A tab without a tree leaves no record; if it was the active one, activeIndex stays 0.
        if (!content || !content->root) continue;
        TabState state;
        state.kind = "terminal";
        state.profileId = content->profileId;
        state.splitTree = splitTreeToState(*content->root);
        // The focus is kept as a position among the panes, not as an id, because restoring creates
        // new panes.
        state.focusedPaneIndex = content->root->indexOfPane(content->focusedPaneId);
        if (tab->id == activeTabId()) activeIndex = static_cast<int>(out.size());
        out.push_back(std::move(state));
    }
}

int TabManager::focusedPaneIndex() const {
    const TerminalTabContent* content = activeTerminalTab();
    return content && content->root ? content->root->indexOfPane(content->focusedPaneId) : -1;
}

std::unique_ptr<SplitNode> TabManager::buildSplitTree(const SplitNodeState& node, int depth) {
    // The root has depth 0, so depths up to and including kMaxSplitDepth are built and the next
    // level is refused. This also bounds the recursion, however deeply the saved tree is nested.
    if (depth >= kMaxSplitDepth + 1) {
        spdlog::warn("Restore: split tree depth exceeds max {}", kMaxSplitDepth);
        return nullptr;
    }
    if (node.isLeaf) {
        // Only a terminal leaf can be rebuilt from its host alone. An SFTP leaf without a profile
        // goes on to the lookup below and is dropped there when nothing is found.
        if (node.profileId <= 0 && node.kind != "sftp") {
            if (node.host.empty()) {
                spdlog::warn("Restore: skipping quick-connect pane saved without its host");
                return nullptr;
            }
            const ConnectionProfile profile = restoredQuickConnectProfile(node);
            auto pane = createPane(profile);
            // With no saved record behind it, the pane has to carry its profile: splitTreeToState
            // reads it at the next save, and restoreSession names the tab after it.
            pane->profile = profile;
            return makeTerminalLeaf(std::move(pane));
        }
        auto profile = connections_.getProfile(node.profileId);
        if (!profile) {
            if (node.profileId <= 0)
                spdlog::warn("Restore: skipping SFTP pane without a saved connection");
            else
                spdlog::warn("Restore: skipping pane with deleted profile {}", node.profileId);
            return nullptr;
        }
        if (node.kind == "sftp") {
            if (!sftpAvailable()) {
                spdlog::warn("Restore: no transfer queue wired; skipping SFTP pane");
                return nullptr;
            }
            return makeSftpLeaf(*profile, node.cwd);
        }
        return makeTerminalLeaf(createPane(*profile));
    }
    auto first = node.first ? buildSplitTree(*node.first, depth + 1) : nullptr;
    auto second = node.second ? buildSplitTree(*node.second, depth + 1) : nullptr;
    if (first && second)
        return makeSplit(node.direction == "horizontal" ? SplitNode::Stacked : SplitNode::SideBySide, node.ratio,
                         std::move(first), std::move(second));
    // If one side could not be built, the other takes the place of the whole split: A beside a
    // deleted B comes back as A alone. If both failed, the null goes up and the parent does the
    // same.
    return first ? std::move(first) : std::move(second);
}

void TabManager::restoreSession(const std::vector<TabState>& saved, int activeIndex) {
    // 0 means that no tab was chosen yet; openS3Tab and openSftpTab return the same value when
    // they fail.
    uint32_t toActivate = 0;
    for (size_t i = 0; i < saved.size(); ++i) {
        const TabState& state = saved[i];
        if (state.kind != "terminal" && state.kind != "sftp" && state.kind != "s3") {
            spdlog::warn("Restore: skipping tab of unsupported kind '{}'", escapeForLog(state.kind));
            continue;
        }
        if (state.kind == "s3") {
            // Checked here although openS3Tab looks it up as well, so a deleted connection is
            // logged as a skipped tab and not as an error.
            if (!connections_.getS3Connection(state.s3ConnectionId)) {
                spdlog::warn("Restore: skipping object storage tab with deleted connection {}", state.s3ConnectionId);
                continue;
            }
            const uint32_t id =
                openS3Tab(state.s3ConnectionId, state.bucket.empty() ? std::string() : state.bucket + "/" + state.prefix);
            // Compares the position in the saved list, not the number of tabs opened so far, so
            // skipped records do not shift the choice.
            if (id != 0 && static_cast<int>(i) == activeIndex) toActivate = id;
            continue;
        }
        // A terminal tab of a quick connect has no profile: its panes say where they connect.
        const bool quick = state.kind == "terminal" && state.profileId <= 0;
        // For a quick connect this stays empty until the panes are built, then takes the profile
        // of the first pane that has one.
        std::optional<ConnectionProfile> profile;
        if (!quick) {
            profile = connections_.getProfile(state.profileId);
            if (!profile) {
                if (state.profileId <= 0)
                    spdlog::warn("Restore: skipping {} tab without a saved connection", escapeForLog(state.kind));
                else
                    spdlog::warn("Restore: skipping tab with deleted profile {}", state.profileId);
                continue;
            }
        }
        if (state.kind == "sftp") {
            const uint32_t id = openSftpTab(profile->id);
            if (id == 0) continue;
            if (!state.cwd.empty())
                if (IPaneContent* pane = findTab(id)->content->singlePane()) pane->restorePath(state.cwd);
            if (static_cast<int>(i) == activeIndex) toActivate = id;
            continue;
        }
        auto root = buildSplitTree(state.splitTree, 0);
        if (!root) {
            if (quick)
                spdlog::warn("Restore: skipping quick-connect tab: none of its panes could be restored");
            else
                spdlog::warn("Restore: failed to build split tree for profile {}", state.profileId);
            continue;
        }
        if (quick) {
            // Named as the quick connect named it: after the first of its panes that connects somewhere.
            root->forEachTerminalPane([&](TerminalPane& pane) {
                if (!profile && pane.profile) profile = pane.profile;
            });
            if (!profile) {
                profile.emplace();
                profile->name = "Terminal";
            }
        }
        auto entry = std::make_unique<TabEntry>();
        entry->title = profile->name.empty() ? profile->username + "@" + profile->hostname : profile->name;
        entry->color = profile->colorOverride;
        auto content = std::make_unique<TerminalTabContent>(this, &fonts_, &settings_, entry->title, entry->color);
        content->profileId = quick ? 0 : profile->id;
        // The saved index can be -1, or too large after panes were dropped: index 3 in a tree that
        // came back with 2 panes gives 1. This has to run before root is moved into the content.
        content->focusedPaneId = root->paneIdAt(std::clamp(state.focusedPaneIndex, 0, root->leafCount() - 1));
        content->root = std::move(root);
        entry->content = std::move(content);
        const uint32_t id = tabs_.add(std::move(entry), false);
        if (static_cast<int>(i) == activeIndex) toActivate = id;
    }
    if (!tabs_.empty()) {
        // The active record was skipped, so the tab at the saved position is taken instead, kept
        // within the list: index 4 with 3 tabs gives the last, at 2.
        if (toActivate == 0) {
            const int n = static_cast<int>(tabs_.size());
            toActivate = tabs()[static_cast<size_t>(std::clamp(activeIndex, 0, n - 1))]->id;
        }
        // Set once after the loop, so that tabs opened along the way do not decide which one ends
        // up in front.
        tabs_.setActiveId(toActivate);
    }
    spdlog::info("Restored {} tab(s)", tabs_.size());
}

} // namespace ovrin
