#pragma once

#include "app/platform/Notification.h"

namespace ovrin {

class ActivityLogContent;
class AppShell;
class CommandPalette;
class CommandRegistry;
class KeybindingsView;
class MainLoop;
class PowerStatsModel;
class QuickConnectView;
class SettingsManager;
class SettingsView;
class SidebarPane;
class SnippetsView;
class TabManager;
class TransferQueue;

// The application shell's own commands, pages, activity log and dialogs joined to the program.

// Show the sidebar's connections pane (the sidebar too, when hidden), toggle the power statistics card, show the
// activity log.
void registerShellViewCommands(CommandRegistry& commands, SidebarPane& connectionsPane, PowerStatsModel& powerStats,
                               AppShell& shell);
// The commands that open the settings, key-bindings and snippets pages.
void registerPageCommands(CommandRegistry& commands, SettingsView& settingsView, KeybindingsView& keybindingsView,
                          SnippetsView& snippetsView);
// The two commands whose chords work whatever has the focus, the palette (never listed in itself) and quick
// connect, and the palette's SFTP picker.
void registerPaletteCommands(CommandRegistry& commands, CommandPalette& palette, QuickConnectView& quickConnect);

// The activity log's level filters and the pane's visibility, from the settings at start-up and back at exit.
void loadActivityLogSettings(ActivityLogContent& log, AppShell& shell, const SettingsManager& settings);
void saveActivityLogSettings(const ActivityLogContent& log, const AppShell& shell, SettingsManager& settings);

// What a terminal's copy tells the user, as a short toast.
Notification copyNotice(int charCount);

// The requests the menu bar raises for the shell's layout-reset and About dialogs.
struct ShellDialogRequests {
    bool resetLayout = false;
    bool about = false;
};

// The shell's quit, layout-reset and About dialogs, shown while their request flags are set. The menu bar raises
// the last two; the main loop raises the quit question when closing (or the menu's Exit) wants one.
void installShellCallbacks(AppShell& shell, MainLoop& loop, TabManager& tabs, TransferQueue& transfers,
                           ShellDialogRequests& requests);

} // namespace ovrin
