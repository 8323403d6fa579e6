// Multi-execute: one command on several connections' terminal sessions.
#include "terminal/tabs/TabManager.h"

#include "app/Events.h"
#include "connections/ConnectionDb.h"
#include "ssh/SshTransport.h"
#include "terminal/snippets/SnippetCommands.h"
#include "terminal/tabs/ExecSession.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <spdlog/spdlog.h>

namespace ovrin {

void TabManager::onRunCommandRequest(const Events::RunCommandRequest& e) {
    const int count = multiExecute(std::vector<int>(e.profileIds.begin(), e.profileIds.end()), e.command);
    spdlog::info("Multi-execute: dispatched to {} connection(s)", count);
}

int TabManager::multiExecute(const std::vector<int>& profileIds, const std::string& command) {
    const std::string text = normalizeCommandText(command);
    if (text.empty() || profileIds.empty()) return 0;
    // Matched against the sessions as they are now: tabs this call opens are not live yet and take no part.
    const std::vector<ProfileSessionMatch> matches = resolveProfileSessions(profileIds, collectSessions());
    int count = 0;
    for (const auto& match : matches) {
        if (!match.missing) {
            TerminalPane* pane = findTerminalPane(static_cast<uint32_t>(match.paneId));
            if (!pane || !pane->transport) continue;
            // The transport queues every byte behind its ring: the command goes out whole, however long.
            pane->transport->send(text.data(), text.size());
            ++count;
            continue;
        }
        if (queueOnNewTab(match.profileId, text)) ++count;
    }
    return count;
}

bool TabManager::queueOnNewTab(int profileId, const std::string& text) {
    const auto profile = connections_.getProfile(profileId);
    if (!profile) {
        spdlog::warn("Multi-execute: connection {} no longer exists, skipped", profileId);
        return false;
    }
    // Through the one connect path: a profile that needs a missing VPN waits for the user's answer, and the
    // command with it.
    const uint32_t tabId = openTerminalTab(*profile);
    auto* content = terminalContentOf(findTab(tabId));
    TerminalPane* pane = content && content->root ? content->root->findPane(content->focusedPaneId) : nullptr;
    if (!pane) {
        spdlog::warn("Multi-execute: opened a tab for connection {} but found no pane to queue on", profileId);
        return false;
    }
    // After the profile's startup command, which opening the tab queued first.
    pendingCommands_[pane->paneId] += text;
    return true;
}

} // namespace ovrin
