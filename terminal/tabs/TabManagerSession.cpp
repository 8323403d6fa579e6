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

namespace ovrin {

namespace {

SplitNodeState splitTreeToState(const SplitNode& node) {
    SplitNodeState out;
    if (node.isLeaf()) {
        out.isLeaf = true;
        out.profileId = node.content ? node.content->profileId() : 0;
        const bool sftp = node.content && node.content->kind() == IPaneContent::Sftp;
        out.kind = sftp ? "sftp" : "terminal";
        if (sftp) out.cwd = node.content->currentPath();
        return out;
    }
    out.isLeaf = false;
    out.direction = node.orientation == SplitNode::Stacked ? "horizontal" : "vertical";
    out.ratio = node.ratio;
    if (node.first) out.first = std::make_unique<SplitNodeState>(splitTreeToState(*node.first));
    if (node.second) out.second = std::make_unique<SplitNodeState>(splitTreeToState(*node.second));
    return out;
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
            state.bucket = location.substr(0, slash);
            if (slash != std::string::npos) state.prefix = location.substr(slash + 1);
            if (tab->id == activeTabId()) activeIndex = static_cast<int>(out.size());
            out.push_back(std::move(state));
            continue;
        }
        auto* content = terminalContentOf(tab.get());
        if (!content || !content->root) continue;
        TabState state;
        state.kind = "terminal";
        state.profileId = content->profileId;
        state.splitTree = splitTreeToState(*content->root);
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
    if (depth >= kMaxSplitDepth + 1) {
        spdlog::warn("Restore: split tree depth exceeds max {}", kMaxSplitDepth);
        return nullptr;
    }
    if (node.isLeaf) {
        auto profile = connections_.getProfile(node.profileId);
        if (!profile) {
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
    return first ? std::move(first) : std::move(second);
}

void TabManager::restoreSession(const std::vector<TabState>& saved, int activeIndex) {
    uint32_t toActivate = 0;
    for (size_t i = 0; i < saved.size(); ++i) {
        const TabState& state = saved[i];
        if (state.kind != "terminal" && state.kind != "sftp" && state.kind != "s3") {
            spdlog::warn("Restore: skipping tab of unsupported kind '{}'", escapeForLog(state.kind));
            continue;
        }
        if (state.kind == "s3") {
            if (!connections_.getS3Connection(state.s3ConnectionId)) {
                spdlog::warn("Restore: skipping object storage tab with deleted connection {}", state.s3ConnectionId);
                continue;
            }
            const uint32_t id =
                openS3Tab(state.s3ConnectionId, state.bucket.empty() ? std::string() : state.bucket + "/" + state.prefix);
            if (id != 0 && static_cast<int>(i) == activeIndex) toActivate = id;
            continue;
        }
        auto profile = connections_.getProfile(state.profileId);
        if (!profile) {
            spdlog::warn("Restore: skipping tab with deleted profile {}", state.profileId);
            continue;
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
            spdlog::warn("Restore: failed to build split tree for profile {}", state.profileId);
            continue;
        }
        auto entry = std::make_unique<TabEntry>();
        entry->title = profile->name.empty() ? profile->username + "@" + profile->hostname : profile->name;
        entry->color = profile->colorOverride;
        auto content = std::make_unique<TerminalTabContent>(this, &fonts_, &settings_, entry->title, entry->color);
        content->profileId = profile->id;
        content->focusedPaneId = root->paneIdAt(std::clamp(state.focusedPaneIndex, 0, root->leafCount() - 1));
        content->root = std::move(root);
        entry->content = std::move(content);
        const uint32_t id = tabs_.add(std::move(entry), false);
        if (static_cast<int>(i) == activeIndex) toActivate = id;
    }
    if (!tabs_.empty()) {
        if (toActivate == 0) {
            const int n = static_cast<int>(tabs_.size());
            toActivate = tabs()[static_cast<size_t>(std::clamp(activeIndex, 0, n - 1))]->id;
        }
        tabs_.setActiveId(toActivate);
    }
    spdlog::info("Restored {} tab(s)", tabs_.size());
}

} // namespace ovrin
