// What the pane menu asks about a pane, and splitting with a file browser.
#include "terminal/tabs/TabManager.h"

#include "terminal/tabs/SplitNode.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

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

int TabManager::paneProfileId(uint32_t paneId) const {
    const TerminalPane* pane = terminalIn(activeTerminalTab(), paneId);
    return pane ? pane->profileId : 0;
}

bool TabManager::paneIsConnected(uint32_t paneId) const {
    const TerminalPane* pane = terminalIn(activeTerminalTab(), paneId);
    return pane && pane->connected && pane->keyInput;
}

bool TabManager::paneHasSelection(uint32_t paneId) const {
    const TerminalPane* pane = terminalIn(activeTerminalTab(), paneId);
    return pane && pane->selection.active();
}

void TabManager::splitFocusedPaneSftp(int orientation) {
    auto* content = activeTerminalTab();
    if (!content || !content->root) return;
    // An SFTP pane browses through the transfer queue; until there is one, the split is refused before anything
    // else is looked at, whatever the tree or the focused pane.
    (void)orientation;
    spdlog::error("Split+SFTP: no transfer queue wired");
}

} // namespace ovrin
