// The plug-in panels of terminal panes: toggling them by pane (the pane menu) and opening them from a plug-in toast.
#include "terminal/tabs/TabManager.h"

#include "app/Events.h"
#include "app/PanePluginViewData.h"
#include "terminal/tabs/PluginPanelState.h"
#include "terminal/tabs/TerminalPane.h"

#include <mutex>

namespace ovrin {

// Toggles, opens and lists plug-in panels per terminal pane, working on the view data the pane
// holds. The set of open panels there is shared state, read under the data's own lock, while the
// change itself is left to the free togglePluginPanel.
bool TabManager::togglePluginPanel(uint32_t paneId, const std::string& pluginId) {
    TerminalPane* pane = findTerminalPane(paneId);
    if (!pane || !pane->pluginViewData) return false;
    ovrin::togglePluginPanel(pane->pluginViewData.get(), pluginId);
    return true;
}

void TabManager::onPluginToastAction(const Events::PluginToastAction& e) {
    if (e.action != "open_view" && e.action != "open_logs") return;
    TerminalPane* pane = focusedTerminalPane();
    if (!pane || !pane->pluginViewData) return;
    PanePluginViewData* data = pane->pluginViewData.get();
    {
        std::lock_guard lock(data->lock);
        // A toast asks to open, so a panel that is already open is left alone; a toggle would
        // close it.
        if (data->openPanels.count(e.pluginId)) return;
    }
    ovrin::togglePluginPanel(data, e.pluginId);
}

std::vector<TabManager::PanelPlugin> TabManager::panelPlugins(uint32_t paneId) const {
    const TerminalPane* pane = findTerminalPane(paneId);
    if (!pane || !pane->pluginViewData || !panelPlugins_) return {};
    // The callback runs before the lock is taken, so the pane's data is locked just while the open
    // flags are filled in.
    std::vector<PanelPlugin> out = panelPlugins_();
    PanePluginViewData& data = *pane->pluginViewData;
    std::lock_guard lock(data.lock);
    for (PanelPlugin& plugin : out) plugin.open = data.openPanels.count(plugin.id) != 0;
    return out;
}

std::string TabManager::pluginDisplayName(const std::string& pluginId) const {
    std::string name = pluginName_ ? pluginName_(pluginId) : std::string();
    return name.empty() ? pluginId : name;
}

} // namespace ovrin
