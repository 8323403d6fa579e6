/*
 * Joins the shell to the program: commands that open its pages and panels, the activity log's
 * stored switches, the copy toast and the callbacks behind its dialogs. The commands and callbacks
 * capture the objects passed in by reference, so those objects must outlive every later run. The
 * dialogs keep no state here: the shell asks through a callback whether a request flag or the
 * loop's quit question is up, and another callback takes it down. The log's switches are loaded
 * into the live objects and written back from them by a matching pair of functions.
 */
#include "program/ShellWiring.h"

#include "app/MainLoop.h"
#include "app/SidebarPane.h"
#include "app/commands/CommandRegistry.h"
#include "app/settings/SettingsManager.h"
#include "shell/AppShell.h"
#include "shell/KeybindingsView.h"
#include "shell/PowerStatsModel.h"
#include "shell/SettingsView.h"
#include "shell/ShellCallbacks.h"
#include "shell/log/ActivityLogContent.h"
#include "shell/palette/CommandPalette.h"
#include "shell/quickconnect/QuickConnectView.h"
#include "sftp/transfer/TransferQueue.h"
#include "terminal/snippets/SnippetsView.h"
#include "terminal/tabs/TabManager.h"

#include <spdlog/spdlog.h>

#include <string>
#include <utility>

namespace ovrin {

void registerShellViewCommands(CommandRegistry& commands, SidebarPane& connectionsPane, PowerStatsModel& powerStats,
                               AppShell& shell) {
    commands.add("view.connections", "View", "Connections", "Show the Connections panel", [&connectionsPane] {
        // requestShow is tested when the command runs, so it may be set after registration; while
        // it is empty the command does nothing.
        if (connectionsPane.requestShow) connectionsPane.requestShow();
    });
    commands.add("view.power_stats", "View", "Power Stats",
                 "Toggle the power/performance overlay (fps + thread wakeup rates)",
                 [&powerStats] { powerStats.visible = !powerStats.visible; });
    // Unlike the power statistics toggle, this one only shows the panel, so running it twice
    // leaves it open.
    commands.add("view.activity_log", "View", "Activity Log", "Show the Activity Log panel", [&shell] {
        shell.activityLogVisible = true;
        shell.markActivityLogDirty();
    });
}

void registerPageCommands(CommandRegistry& commands, SettingsView& settingsView, KeybindingsView& keybindingsView,
                          SnippetsView& snippetsView) {
    commands.add("view.settings", "Application", "Settings", "Open Settings", [&settingsView] { settingsView.open(); });
    commands.add("view.keybindings", "Application", "Keybindings", "Open Keybindings",
                 [&keybindingsView] { keybindingsView.open(); });
    commands.add("view.snippets", "Application", "Snippets",
                 "Open the snippet library and run one in the focused session", [&snippetsView] { snippetsView.open(); },
                 {KeyChord::kCtrl | KeyChord::kShift, 's'});
}

// Both chorded commands have to be added before the loop that looks them up by id: an id that find
// does not return is passed over, and its command would not get runsAnywhere.
void registerPaletteCommands(CommandRegistry& commands, CommandPalette& palette, QuickConnectView& quickConnect) {
    commands.add("app.command_palette", "Application", "Command Palette", "", [&palette] { palette.open(); },
                 {KeyChord::kCtrl | KeyChord::kShift, 'p'}, false);
    commands.add("app.quick_connect", "Application", "Quick Connect",
                 "Connect to a server by typing user@hostname:port", [&quickConnect] { quickConnect.open(); },
                 {KeyChord::kCtrl | KeyChord::kShift, 'k'});
    // Both chords work whatever has the keyboard.
    for (const char* id : {"app.command_palette", "app.quick_connect"})
        if (Command* command = commands.find(id)) command->runsAnywhere = true;
    commands.add("view.sftp", "View", "New SFTP Tab", "Open an SFTP browser in a new tab",
                 [&palette] { palette.openSftpPicker(); });
}

// Reads the same five keys that saveActivityLogSettings writes; a key renamed in one must be
// renamed in the other, or that switch no longer carries over between runs.
void loadActivityLogSettings(ActivityLogContent& log, AppShell& shell, const SettingsManager& settings) {
    log.showDebug = settings.getBool("ui.activity_log.show_debug");
    log.showInfo = settings.getBool("ui.activity_log.show_info");
    log.showWarn = settings.getBool("ui.activity_log.show_warn");
    log.showError = settings.getBool("ui.activity_log.show_error");
    shell.activityLogVisible = settings.getBool("ui.show_activity_log");
}

void saveActivityLogSettings(const ActivityLogContent& log, const AppShell& shell, SettingsManager& settings) {
    // Each pair deduces to a const char* and a bool whatever the length of its literal, which is
    // what lets them share one braced list.
    for (const auto& [key, value] : {std::pair{"ui.show_activity_log", shell.activityLogVisible},
                                     std::pair{"ui.activity_log.show_debug", log.showDebug},
                                     std::pair{"ui.activity_log.show_info", log.showInfo},
                                     std::pair{"ui.activity_log.show_warn", log.showWarn},
                                     std::pair{"ui.activity_log.show_error", log.showError}})
        if (settings.getBool(key) != value) settings.set(key, value);
}

Notification copyNotice(int charCount) {
    Notification n;
    n.key = "terminal";
    n.title = "Copied to clipboard";
    // A count of 1 gives "1 character"; 0 and 12 give "0 characters" and "12 characters".
    n.body = std::to_string(charCount) + (charCount == 1 ? " character" : " characters");
    n.timeoutMs = 2000;
    return n;
}

void installShellCallbacks(AppShell& shell, MainLoop& loop, TabManager& tabs, TransferQueue& transfers,
                           ShellDialogRequests& requests) {
    ShellCallbacks callbacks;
    callbacks.quitConfirmOpen = [&loop] { return loop.quitConfirmRequested(); };
    callbacks.openTabCount = [&tabs] { return static_cast<int>(tabs.tabCount()); };
    callbacks.transfersInProgress = [&transfers] {
        // Waiting transfers count as well: 2 active and 3 queued give 5.
        const TransferQueue::Stats stats = transfers.stats(0);
        return stats.active + stats.queued;
    };
    callbacks.quit = [&loop] {
        spdlog::info("Quit: confirmed");
        loop.quit();
    };
    callbacks.cancelQuit = [&loop] {
        spdlog::info("Quit: cancelled");
        loop.cancelQuit();
    };
    callbacks.resetLayoutOpen = [&requests] { return requests.resetLayout; };
    callbacks.confirmResetLayout = [&requests] { requests.resetLayout = false; };
    callbacks.cancelResetLayout = [&requests] { requests.resetLayout = false; };
    callbacks.aboutOpen = [&requests] { return requests.about; };
    callbacks.closeAbout = [&requests] { requests.about = false; };
    callbacks.versionText = "0.30";
    // The struct is moved away here, so every callback has to be assigned above this line.
    shell.setCallbacks(std::move(callbacks));
}

} // namespace ovrin
