#pragma once

#include "shell/NativeMenu.h"

#include <functional>
#include <string>
#include <vector>

namespace ovrin {

class AppShell;
class CommandRegistry;
class ScreensaverEngine;

// What the main window's menus act on; all of it outlives the menu bar.
struct MainMenuTargets {
    CommandRegistry& commands;
    // Its sidebar and activity-log flags are the View menu's two check entries.
    AppShell& shell;
    // "Exit": the main loop's close, which asks the quit question when tabs are open and that is wanted.
    std::function<void()> exit;
    bool& resetLayoutRequested;
    bool& aboutRequested;
    // Whether a swarm cluster is monitored: the Swarm submenu's Dashboard entry is dim while none is.
    std::function<bool()> swarmMonitored;
    // The View menu's Screensaver submenu lists its installed screensavers as it opens; a pick starts one at once.
    // Null: the submenu holds only its dim "(no screensavers installed)".
    ScreensaverEngine* screensavers = nullptr;
    // The Help menu's onboarding entries: the first-run wizard from its first page, the tour from its first card,
    // the credits. An entry whose function is null is dim.
    std::function<void()> welcomeWizard = {};
    std::function<void()> showTour = {};
    std::function<void()> credits = {};
    // The command that stands for the Screensaver submenu: the configured screensaver, now. Unset, none.
    std::function<void()> startScreensaver = {};
};

// File, View (with its Swarm and Screensaver submenus) and Help, with the entries whose subsystems exist. An entry that runs a command is dim while the
// command is not registered or not enabled.
NativeMenu makeMainMenu(const MainMenuTargets& targets);

// The commands behind the entries that act on their own (Exit, the View toggles, Reset Layout, the Help entries,
// the screensaver), so the palette and key bindings reach every entry; and "app.menu_bar" (F10), which opens the
// menu bar for the keyboard through openMenuBar. An entry whose target the program did not give gets no command.
// The targets must outlive the registry's use of them.
// Every entry a user can choose, in menu order, as "Menu > Entry" and its command separated by a tab (empty where
// it has none); a submenu produced as it opens is one line, standing for its entries.
std::vector<std::string> menuEntryCommands(const NativeMenu& menu);

void registerMainMenuCommands(CommandRegistry& commands, const MainMenuTargets& targets,
                              std::function<void()> openMenuBar);

} // namespace ovrin
