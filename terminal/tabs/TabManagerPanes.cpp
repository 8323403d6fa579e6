// What the pane menu asks about a pane.
#include "terminal/tabs/TabManager.h"

#include "terminal/tabs/SplitNode.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"


namespace ovrin {

namespace {

// Answers questions about one pane of the active tab, looked up by id in that tab's split tree.
// One lookup returns content of whatever kind, the other a terminal pane. Both give null when
// there is no active terminal tab or it has no tree, and each answer then falls back to a neutral
// value.
const IPaneContent* contentIn(const TerminalTabContent* tab, uint32_t paneId) {
    return tab && tab->root ? tab->root->findContent(paneId) : nullptr;
}

const TerminalPane* terminalIn(const TerminalTabContent* tab, uint32_t paneId) {
    return tab && tab->root ? tab->root->findPane(paneId) : nullptr;
}

} // namespace

int TabManager::paneKind(uint32_t paneId) const {
    const IPaneContent* content = contentIn(activeTerminalTab(), paneId);
    return content ? content->kind() : IPaneContent::Terminal;
}

// 0 for an SFTP pane: its menu offers no SFTP entries of its own.
int TabManager::paneProfileId(uint32_t paneId) const {
    const TerminalPane* pane = terminalIn(activeTerminalTab(), paneId);
    return pane ? pane->profileId : 0;
}

bool TabManager::paneIsConnected(uint32_t paneId) const {
    const TerminalPane* pane = terminalIn(activeTerminalTab(), paneId);
    // connected alone is not enough: without keyInput set as well, the pane is reported as not
    // connected.
    return pane && pane->connected && pane->keyInput;
}

bool TabManager::paneHasSelection(uint32_t paneId) const {
    const TerminalPane* pane = terminalIn(activeTerminalTab(), paneId);
    return pane && pane->selection.active();
}

} // namespace ovrin
