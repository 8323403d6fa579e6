// Comparison tabs: one snippet run over exec channels on several live sessions.
#include "terminal/tabs/TabManager.h"

#include "connections/ConnectionDb.h"
#include "terminal/snippets/ComparisonTabContent.h"
#include "terminal/tabs/TerminalPane.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

std::string comparisonLabel(ConnectionDb& connections, int profileId) {
    const auto profile = connections.getProfile(profileId);
    if (!profile) return "connection " + std::to_string(profileId);
    return profile->name.empty() ? profile->hostname : profile->name;
}

} // namespace

uint32_t TabManager::openComparison(const Snippet& snippet, const std::vector<int>& profileIds) {
    std::vector<ComparisonTarget> targets;
    std::vector<std::string> notIncluded;
    for (const auto& match : resolveProfileSessions(profileIds, collectSessions())) {
        std::string label = comparisonLabel(connections_, match.profileId);
        TerminalPane* pane = match.missing ? nullptr : findTerminalPane(static_cast<uint32_t>(match.paneId));
        if (pane && pane->transport)
            targets.push_back({std::move(label), pane->transport.get()});
        else
            notIncluded.push_back(std::move(label));
    }
    if (targets.empty()) {
        spdlog::warn("Comparison: no live session among the {} selected connection(s)", profileIds.size());
        return 0;
    }
    auto content = std::make_unique<ComparisonTabContent>(snippet, std::move(targets), std::move(notIncluded));
    auto entry = std::make_unique<TabEntry>();
    entry->title = content->title();
    entry->content = std::move(content);
    // No terminal opens, so no connect check and no connection history: the runs use sessions already live.
    return tabs_.add(std::move(entry), true);
}

} // namespace ovrin
