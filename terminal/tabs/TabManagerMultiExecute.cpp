// Multi-execute: one command on several connections' terminal sessions.
#include "terminal/tabs/TabManager.h"

#include "app/Events.h"
#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "ssh/SshTransport.h"
#include "terminal/snippets/SnippetCommands.h"
#include "terminal/tabs/ExecSession.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

namespace ovrin {

void TabManager::onRunCommandRequest(const Events::RunCommandRequest& e) {
    std::vector<DispatchTarget> targets;
    const int count = multiExecute(std::vector<int>(e.profileIds.begin(), e.profileIds.end()), e.command, &targets);
    if (count == 0) {
        spdlog::info("Multi-execute: dispatched to 0 connection(s)");
        return;
    }
    spdlog::info("Multi-execute: dispatched to {} connection(s): {}", count, escapeForLog(describeDispatch(targets)));
}

DispatchTarget TabManager::dispatchTargetOf(uint32_t paneId, bool newTab) const {
    DispatchTarget target;
    target.newTab = newTab;
    tabs_.forEachTerminalPane([&](TabEntry& tab, TerminalPane& pane) {
        if (pane.paneId != paneId || !target.tab.empty()) return;
        target.tab = tab.title;
        if (tab.titleNumber > 1) target.tab += " (" + std::to_string(tab.titleNumber) + ")";
        target.background = tab.id != tabs_.activeId();
        if (pane.profile) target.connection = pane.profile->name;
        else if (const auto profile = connections_.getProfile(pane.profileId)) target.connection = profile->name;
    });
    if (target.connection.empty()) target.connection = target.tab;
    return target;
}

int TabManager::multiExecute(const std::vector<int>& profileIds, const std::string& command,
                             std::vector<DispatchTarget>* targets) {
    const std::string text = normalizeCommandText(command);
    if (text.empty() || profileIds.empty()) return 0;
    // Matched against the sessions as they are now: tabs this call opens are not live yet and take no part.
    const std::vector<ProfileSessionMatch> matches = resolveProfileSessions(profileIds, collectSessions());
    int count = 0;
    std::vector<std::pair<uint32_t, bool>> reached;
    for (const auto& match : matches) {
        if (!match.missing) {
            TerminalPane* pane = findTerminalPane(static_cast<uint32_t>(match.paneId));
            if (!pane || !pane->transport) continue;
            // The transport queues every byte behind its ring: the command goes out whole, however long.
            pane->transport->send(text.data(), text.size());
            ++count;
            reached.emplace_back(pane->paneId, false);
            continue;
        }
        if (const uint32_t paneId = queueOnNewTab(match.profileId, text)) {
            ++count;
            reached.emplace_back(paneId, true);
        }
    }
    // Told once every tab is open: which one is in front is known only now.
    if (targets)
        for (const auto& [paneId, newTab] : reached) targets->push_back(dispatchTargetOf(paneId, newTab));
    return count;
}

uint32_t TabManager::queueOnNewTab(int profileId, const std::string& text) {
    const auto profile = connections_.getProfile(profileId);
    if (!profile) {
        spdlog::warn("Multi-execute: connection {} no longer exists, skipped", profileId);
        return 0;
    }
    // Through the one connect path: a profile that needs a missing VPN waits for the user's answer, and the
    // command with it.
    const uint32_t tabId = openTerminalTab(*profile);
    auto* content = terminalContentOf(findTab(tabId));
    TerminalPane* pane = content && content->root ? content->root->findPane(content->focusedPaneId) : nullptr;
    if (!pane) {
        spdlog::warn("Multi-execute: opened a tab for connection {} but found no pane to queue on", profileId);
        return 0;
    }
    // After the profile's startup command, which opening the tab queued first.
    pendingCommands_[pane->paneId] += text;
    return pane->paneId;
}

} // namespace ovrin
