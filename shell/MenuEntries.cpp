/*
 * Decides which rows a pane's or a tab's context menu shows, and which command id stands for a
 * row's action. The two builders read only their arguments and append rows in display order, so
 * moving a push_back moves the row. Each row carries a MenuAction, which menuActionCommand
 * translates to a command id; nothing is run here.
 */
#include "shell/MenuEntries.h"

namespace ovrin {

std::vector<MenuEntry> paneMenuEntries(const PaneMenuFacts& f) {
    const bool terminal = f.kind == 0;
    // A profile id of 0 or less counts as no profile. The pane's kind plays no part, so an SFTP
    // pane with a profile still gets the two SFTP splits.
    const bool sftp = f.sftpAvailable && f.profileId > 0;
    std::vector<MenuEntry> out;
    if (terminal && f.hasSelection) out.push_back({"Copy", MenuAction::Copy});
    if (terminal && f.connected) out.push_back({"Paste", MenuAction::Paste});
    if (terminal && sftp && f.openSftpSet) out.push_back({"Open SFTP in New Tab", MenuAction::OpenSftp});
    out.push_back({"Split Right", MenuAction::SplitRight});
    out.push_back({"Split Down", MenuAction::SplitDown});
    if (sftp) {
        out.push_back({"Split Right \u2192 SFTP", MenuAction::SplitRightSftp});
        out.push_back({"Split Down \u2192 SFTP", MenuAction::SplitDownSftp});
    }
    if (terminal && f.openSnippetsSet) out.push_back({"Snippets\u2026", MenuAction::Snippets});
    // A panel closed with its × comes back from here.
    if (terminal)
        for (const PanelPluginFact& p : f.panelPlugins)
            out.push_back({p.name.empty() ? p.id : p.name, MenuAction::TogglePluginPanel, true, p.open, p.id});
    if (terminal && f.broadcastSet) {
        out.push_back({f.inBroadcastGroup ? "Remove from Broadcast Group" : "Add to Broadcast Group",
                       MenuAction::ToggleBroadcastMember});
        // Tested apart from membership: a pane outside a group of two still gets this row.
        if (f.broadcastGroupSize > 0) out.push_back({"Clear Broadcast Group", MenuAction::ClearBroadcastGroup});
    }
    out.push_back({"Close Pane", MenuAction::ClosePane});
    return out;
}

const char* menuActionCommand(MenuAction action) {
    switch (action) {
    case MenuAction::Copy: return "terminal.copy";
    case MenuAction::Paste: return "terminal.paste";
    case MenuAction::SplitRight: return "pane.splitVertical";
    case MenuAction::SplitDown: return "pane.splitHorizontal";
    case MenuAction::SplitRightSftp: return "pane.splitVerticalSftp";
    case MenuAction::SplitDownSftp: return "pane.splitHorizontalSftp";
    case MenuAction::Snippets: return "view.snippets";
    case MenuAction::ClosePane: return "pane.close";
    case MenuAction::CloseTab: return "tab.close";
    case MenuAction::CloseOtherTabs: return "tab.closeOthers";
    case MenuAction::CloseAllTabs: return "tab.closeAll";
    // Actions without a command, such as OpenSftp or TogglePluginPanel, yield an empty string
    // rather than null.
    default: return "";
    }
}

std::vector<MenuEntry> tabMenuEntries(size_t tabCount) {
    std::vector<MenuEntry> out{{"Close", MenuAction::CloseTab}};
    // One tab gives four rows; two or more give five.
    if (tabCount > 1) out.push_back({"Close Others", MenuAction::CloseOtherTabs});
    out.push_back({"Close All", MenuAction::CloseAllTabs});
    out.push_back({"Split Right", MenuAction::SplitRight});
    out.push_back({"Split Down", MenuAction::SplitDown});
    return out;
}

} // namespace ovrin
