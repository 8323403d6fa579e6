// Input broadcast on the tab manager: the pane list broadcast decisions are made over, copying the user's input
// to the targets, and the broadcast group.
#include "terminal/tabs/TabManager.h"

#include "app/platform/LogEscape.h"
#include "ssh/SshTransport.h"
#include "terminal/TerminalKeyInput.h"
#include "terminal/tabs/TerminalPane.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

bool isLive(const TerminalPane& pane) { return pane.connected && pane.transport; }

} // namespace

std::vector<ExecSession> TabManager::collectSessions() const {
    std::vector<ExecSession> out;
    tabs_.forEachTerminalPane([&](TabEntry&, TerminalPane& pane) {
        out.push_back({static_cast<int>(pane.paneId), pane.profileId, isLive(pane)});
    });
    return out;
}

std::vector<BroadcastPane> TabManager::broadcastPanes(bool withLabels) {
    std::vector<BroadcastPane> out;
    tabs_.forEachTerminalPane([&](TabEntry&, TerminalPane& pane) {
        out.push_back({pane.paneId, withLabels ? paneLabel(pane) : std::string(), isLive(pane)});
    });
    return out;
}

std::vector<TerminalPane*> TabManager::broadcastTargetPanes(uint32_t sourcePaneId) {
    std::vector<BroadcastPane> panes;
    std::vector<TerminalPane*> byIndex;
    tabs_.forEachTerminalPane([&](TabEntry&, TerminalPane& pane) {
        panes.push_back({pane.paneId, {}, isLive(pane)});
        byIndex.push_back(&pane);
    });
    std::vector<TerminalPane*> out;
    const std::vector<uint32_t> ids = broadcast_->targets(panes, sourcePaneId);
    out.reserve(ids.size());
    // Both lists keep pane order, so one pass pairs every target with its pane.
    size_t at = 0;
    for (uint32_t id : ids) {
        while (at < panes.size() && panes[at].paneId != id) ++at;
        if (at < panes.size()) out.push_back(byIndex[at]);
    }
    return out;
}

void TabManager::forwardBroadcastInput(uint32_t paneId, const char* bytes, size_t length) {
    // Only what the user typed into the source is copied: replies the source's emulator makes to its host's
    // queries come while no pane is the source, and a paste is forwarded as text by forwardBroadcastPaste.
    if (!broadcast_ || !broadcast_->enabled || paneId != broadcastSourcePaneId || length == 0 || broadcastPasting_)
        return;
    for (TerminalPane* target : broadcastTargetPanes(paneId)) target->transport->send(bytes, length);
}

void TabManager::forwardBroadcastPaste(uint32_t sourcePaneId, const std::string& text) {
    if (!broadcast_ || !broadcast_->enabled || text.empty()) return;
    // Each target's own emulator wraps the text in the paste markers only when that target's host asked for
    // them; the source pane stays the source, so the targets' output is not copied on.
    for (TerminalPane* target : broadcastTargetPanes(sourcePaneId))
        if (target->keyInput) target->keyInput->paste(text);
}

size_t TabManager::addConnectionsToBroadcastGroup(const std::vector<int32_t>& profileIds) {
    if (!broadcast_) return 0;
    size_t added = 0;
    size_t enrolled = 0;
    for (const ProfileSessionMatch& match :
         resolveProfileSessions(std::vector<int>(profileIds.begin(), profileIds.end()), collectSessions())) {
        if (match.missing) {
            spdlog::warn("Broadcast group: connection {} has no live session, skipped", match.profileId);
            continue;
        }
        if (broadcast_->group.insert(static_cast<uint32_t>(match.paneId)).second) {
            ++added;
        } else {
            ++enrolled;
        }
        broadcast_->mode = 1;
    }
    if (added > 0) {
        spdlog::info("Broadcast group: {} session(s) added, {} in the group", added, broadcast_->group.size());
    } else if (enrolled > 0) {
        spdlog::info("Broadcast group: already enrolled, {} in the group", broadcast_->group.size());
    }
    return added;
}

void TabManager::toggleBroadcastMember(uint32_t paneId) {
    if (!broadcast_) return;
    broadcast_->toggleMember(paneId);
    broadcast_->mode = broadcast_->group.empty() ? 0 : 1;
    if (TerminalPane* pane = findTerminalPane(paneId)) {
        spdlog::info("Broadcast group: {} {} ({} session(s) in the group)", escapeForLog(paneLabel(*pane)),
                     broadcast_->contains(paneId) ? "added" : "removed", broadcast_->group.size());
    }
}

void TabManager::clearBroadcastGroup() {
    if (!broadcast_) return;
    broadcast_->group.clear();
    broadcast_->mode = 0;
    spdlog::info("Broadcast group: cleared — broadcast now covers every connected session");
}

void TabManager::leaveBroadcast(uint32_t paneId) {
    if (broadcast_) broadcast_->forget(paneId);
}

} // namespace ovrin
