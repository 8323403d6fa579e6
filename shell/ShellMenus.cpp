// The pane and tab context menus. They hold no state: every entry forwards to the tab manager or to a hook the
// application gave the shell, and the entries shown are worked out from plain facts (MenuEntries).
#include "shell/AppShell.h"

#include "lumo/Context.h"
#include "lumo/controls/Menu.h"
#include "shell/ChordMenuItem.h"
#include "shell/MenuEntries.h"
#include "terminal/tabs/TabManager.h"

namespace ovrin {

namespace {

// Builds one row per entry and hands the finished menu to the context as a layer. Each row's
// callback holds its own copy of the entry and of run, so a click still works after the caller's
// temporary vector and function are gone.
void openMenu(lumo::Context& context, float x, float y, const std::vector<MenuEntry>& entries,
              const std::function<void(const MenuEntry&)>& run,
              const std::function<std::string(const std::string&)>& chordOf) {
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    for (const auto& e : entries) {
        // The chord text stays empty when the action has no command or when no chord lookup was
        // set; an empty chordOf must not be called.
        const std::string command = menuActionCommand(e.action);
        lumo::MenuItem* row = addMenuRow(*menu, e.label, chordOf && !command.empty() ? chordOf(command) : std::string(),
                                         [run, e] { run(e); });
        row->checkable = e.checkable;
        row->checked = e.checked;
    }
    context.addLayer(std::move(menu));
}

} // namespace

// Gathers what the tab manager and the hooks can say about the pane, lets paneMenuEntries choose
// the rows, and sends a chosen row to runPaneMenuAction. The callback keeps the pane's id and not
// a pointer to it, because the choice comes later than this call.
void AppShell::openPaneMenu(unsigned paneId, float x, float y) {
    if (!tabs_) return;
    PaneMenuFacts f;
    f.kind = tabs_->paneKind(paneId);
    f.profileId = tabs_->paneProfileId(paneId);
    f.hasSelection = tabs_->paneHasSelection(paneId);
    f.connected = tabs_->paneIsConnected(paneId);
    f.sftpAvailable = tabs_->sftpAvailable();
    f.openSftpSet = static_cast<bool>(openSftp_);
    f.openSnippetsSet = static_cast<bool>(openSnippets_);
    const auto& b = broadcastMenu_;
    // Every broadcast hook must be set before active() is asked, so active() has to stay last in
    // the chain. The same test covers the isInGroup and groupSize calls below it; if one hook is
    // missing, the facts report no broadcast at all.
    f.broadcastSet = b.active && b.isInGroup && b.groupSize && b.toggleMember && b.clearGroup && b.active();
    if (f.broadcastSet) {
        f.inBroadcastGroup = b.isInGroup(paneId);
        f.broadcastGroupSize = b.groupSize();
    }
    for (const TabManager::PanelPlugin& p : tabs_->panelPlugins(paneId)) f.panelPlugins.push_back({p.id, p.name, p.open});
    openMenu(context_, x, y, paneMenuEntries(f), [this, paneId](const MenuEntry& e) { runPaneMenuAction(paneId, e); },
             chordText_);
}

void AppShell::openTabMenu(unsigned tabId, float x, float y) {
    if (!tabs_) return;
    // The rows depend on the number of tabs alone. The callback passes on just the action, since
    // runTabMenuAction needs nothing else from the entry.
    openMenu(context_, x, y, tabMenuEntries(tabs_->tabCount()),
             [this, tabId](const MenuEntry& e) { runTabMenuAction(tabId, e.action); }, chordText_);
}

// Some tab manager calls take the pane's id and leave the focus where it is; others work on the
// focused pane and go through the focused helper first. A new action has to pick the right one of
// these two ways.
void AppShell::runPaneMenuAction(uint32_t paneId, const MenuEntry& entry) {
    if (!tabs_) return;
    const MenuAction action = entry.action;
    // Moves the focus to the clicked pane and returns the manager, so that a split or close
    // chained to it hits this pane and not the one focused before.
    auto focused = [this, paneId] {
        tabs_->focusPaneInActiveTab(paneId);
        return tabs_;
    };
    switch (action) {
    case MenuAction::Copy: tabs_->copySelectionOfPane(paneId); break;
    case MenuAction::Paste: tabs_->pasteIntoPane(paneId); break;
    case MenuAction::OpenSftp:
        if (openSftp_) openSftp_(tabs_->paneProfileId(paneId));
        break;
    // The argument gives the direction: 0 for right and 1 for down, here, in the SFTP splits and
    // in the tab menu.
    case MenuAction::SplitRight: focused()->splitFocusedPane(0); break;
    case MenuAction::SplitDown: focused()->splitFocusedPane(1); break;
    case MenuAction::SplitRightSftp: focused()->splitFocusedPaneSftp(0); break;
    case MenuAction::SplitDownSftp: focused()->splitFocusedPaneSftp(1); break;
    case MenuAction::Snippets:
        // The hook takes no pane id, so the focus is moved before it runs. The focus moves even
        // when no hook is set.
        focused();
        if (openSnippets_) openSnippets_();
        break;
    case MenuAction::ToggleBroadcastMember:
        // Tested again here, since this runs on the click and not when the menu's facts were
        // gathered.
        if (broadcastMenu_.toggleMember) broadcastMenu_.toggleMember(paneId);
        break;
    case MenuAction::ClearBroadcastGroup:
        if (broadcastMenu_.clearGroup) broadcastMenu_.clearGroup();
        break;
    case MenuAction::ClosePane: focused()->closeFocusedPane(); break;
    case MenuAction::TogglePluginPanel: tabs_->togglePluginPanel(paneId, entry.pluginId); break;
    default: break;
    }
}

void AppShell::runTabMenuAction(uint32_t tabId, MenuAction action) {
    if (!tabs_) return;
    switch (action) {
    case MenuAction::CloseTab: tabs_->closeTab(tabId); break;
    case MenuAction::CloseOtherTabs: tabs_->closeOtherTabs(tabId); break;
    case MenuAction::CloseAllTabs: tabs_->closeAllTabs(); break;
    // These act on the active tab's focused pane, not on the tab that was right-clicked.
    case MenuAction::SplitRight: tabs_->splitFocusedPane(0); break;
    case MenuAction::SplitDown: tabs_->splitFocusedPane(1); break;
    default: break;
    }
}

} // namespace ovrin
