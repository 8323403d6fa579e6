// Swarm cluster tabs: one per monitored cluster, opened from the Swarm menu, the palette or a swarm toast.
#include "terminal/tabs/TabManager.h"

#include "app/platform/LogEscape.h"
#include "terminal/tabs/ClusterTab.h"

#include <spdlog/spdlog.h>

namespace ovrin {

// Keeps one dashboard tab per cluster id: a second request activates the tab that is there, and
// the title passed with it is not used. Otherwise the factory builds the content, the optional
// hook sees it before it joins the list, and the new tab's id is returned. The result is 0 when
// there is no factory or it yields nothing, and openSwarmTabAt relies on that.
uint32_t TabManager::openSwarmTab(const std::string& clusterId, const std::string& title) {
    for (const auto& tab : tabs()) {
        auto* cluster = dynamic_cast<ClusterTab*>(tab->content.get());
        if (cluster && cluster->clusterDefId() == clusterId) {
            activateTab(tab->id);
            return tab->id;
        }
    }
    if (!swarmTabFactory_) {
        spdlog::error("openSwarmTab: no swarm dashboard wired");
        return 0;
    }
    std::unique_ptr<ClusterTab> content = swarmTabFactory_(clusterId);
    if (!content) return 0;
    if (swarmTabHook) swarmTabHook(*content);
    auto entry = std::make_unique<TabEntry>();
    entry->title = title;
    entry->content = std::move(content);
    const uint32_t tabId = tabs_.add(std::move(entry), true);
    spdlog::info("Opened swarm tab for cluster '{}'", escapeForLog(title));
    return tabId;
}

// Opens or activates the cluster's tab, then points it at the alert with this fingerprint. False
// when no cluster tab came of it.
bool TabManager::openSwarmTabAt(const std::string& clusterId, const std::string& title,
                                const std::string& fingerprint) {
    const uint32_t tabId = openSwarmTab(clusterId, title);
    TabEntry* tab = tabId ? findTab(tabId) : nullptr;
    auto* cluster = tab ? dynamic_cast<ClusterTab*>(tab->content.get()) : nullptr;
    if (!cluster) return false;
    cluster->focusAlerts(fingerprint);
    return true;
}

} // namespace ovrin
