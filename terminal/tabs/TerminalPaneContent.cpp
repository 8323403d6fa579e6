/*
 * Answers for a split-tree leaf from the terminal pane it owns, and gives neutral values (0,
 * false, a bare "term") when there is no pane.
 */
#include "terminal/tabs/TerminalPaneContent.h"

#include "app/PanePluginViewData.h"
#include "terminal/tabs/TerminalPane.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ovrin {

TerminalPaneContent::TerminalPaneContent(std::unique_ptr<TerminalPane> p) : pane(std::move(p)) {}
TerminalPaneContent::~TerminalPaneContent() = default;

uint32_t TerminalPaneContent::paneId() const { return pane ? pane->paneId : 0; }
int TerminalPaneContent::profileId() const { return pane ? pane->profileId : 0; }
bool TerminalPaneContent::isActive() const { return pane && pane->connected; }

std::string TerminalPaneContent::sceneSignature() const {
    std::string out = "term";
    if (!pane || !pane->pluginViewData) return out;
    std::vector<std::string> open;
    {
        // The ids are copied under the lock and sorted outside it; sorting gives the same set the
        // same text, whatever order it is stored in.
        std::lock_guard lock(pane->pluginViewData->lock);
        open.assign(pane->pluginViewData->openPanels.begin(), pane->pluginViewData->openPanels.end());
    }
    std::sort(open.begin(), open.end());
    for (const auto& id : open) out += "\n" + id;
    return out;
}

} // namespace ovrin
