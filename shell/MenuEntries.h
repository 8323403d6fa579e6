#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ovrin {

// What a context-menu entry does; the shell maps each to the tab manager or to one of its hooks.
enum class MenuAction {
    Copy,
    Paste,
    OpenSftp,
    SplitRight,
    SplitDown,
    SplitRightSftp,
    SplitDownSftp,
    Snippets,
    ToggleBroadcastMember,
    ClearBroadcastGroup,
    ClosePane,
    CloseTab,
    CloseOtherTabs,
    CloseAllTabs,
    TogglePluginPanel,
};

struct MenuEntry {
    std::string label;
    MenuAction action = MenuAction::ClosePane;
    // A check row (a plug-in's panel): checked while what it toggles is on.
    bool checkable = false;
    bool checked = false;
    std::string pluginId;  // TogglePluginPanel: whose panel
    bool operator==(const MenuEntry&) const = default;
};

// An enabled plug-in that draws a panel, and whether its panel is open in the pane.
struct PanelPluginFact {
    std::string id;
    std::string name;
    bool open = false;
};

// Everything the pane menu depends on, as plain values.
struct PaneMenuFacts {
    int kind = 0;  // 0 terminal, 1 SFTP
    int profileId = 0;
    bool hasSelection = false;
    bool connected = false;
    // SFTP panes can be opened at all (a transfer queue exists).
    bool sftpAvailable = false;
    bool openSftpSet = false;
    bool openSnippetsSet = false;
    bool broadcastSet = false;
    bool inBroadcastGroup = false;
    size_t broadcastGroupSize = 0;
    std::vector<PanelPluginFact> panelPlugins;
};

// The command that does the same as the entry (its chord is shown beside it); empty when none does.
const char* menuActionCommand(MenuAction action);

// Entries that do not apply are left out, not disabled.
std::vector<MenuEntry> paneMenuEntries(const PaneMenuFacts& facts);
std::vector<MenuEntry> tabMenuEntries(size_t tabCount);

} // namespace ovrin
