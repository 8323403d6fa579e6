/*
 * Describes the main menu as a data model and registers commands that do the same things from the
 * palette. An entry either runs a command through the registry or acts directly on the targets'
 * flags and functions, naming its twin command for the chord. Chords, check marks and most enabled
 * states are functions evaluated when called, so they follow later changes without a new model.
 * The callbacks hold references to the registry and the flags, which must therefore outlive both
 * the menu and the registered commands.
 */
#include "shell/MainMenu.h"

#include "app/commands/CommandRegistry.h"
#include "app/platform/KeyCodes.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "shell/AppShell.h"

namespace ovrin {

namespace {

NativeMenuItem entry(std::string label, std::function<void()> action) {
    NativeMenuItem item;
    item.label = std::move(label);
    item.action = std::move(action);
    return item;
}

// The entry acts on its own and `id` is its twin in the palette: the menu shows the command's chord.
NativeMenuItem withCommand(NativeMenuItem item, CommandRegistry& commands, const std::string& id) {
    item.command = id;
    item.chord = [&commands, id] { return commands.bindingText(id); };
    return item;
}

NativeMenuItem commandEntry(std::string label, CommandRegistry& commands, const std::string& id) {
    NativeMenuItem item =
        withCommand(entry(std::move(label), [&commands, id] { commands.execute(id); }), commands, id);
    // The id is looked up at each call, so an entry may name a command that is not registered: it
    // is dim until one with that id exists. A command without an enabled function counts as
    // available.
    item.enabled = [&commands, id] {
        const Command* command = commands.find(id);
        return command && (!command->enabled || command->enabled());
    };
    return item;
}

// An entry whose target the program may not have made: dim while the function is null.
NativeMenuItem optionalEntry(std::string label, const std::function<void()>& action) {
    // The function is tested and copied while the menu is built, so one assigned to the target
    // later does not reach this entry. The empty lambda keeps the action callable, since calling a
    // null std::function throws.
    NativeMenuItem item = entry(std::move(label), action ? action : std::function<void()>([] {}));
    if (!action) item.enabled = [] { return false; };
    return item;
}

NativeMenuItem toggleEntry(std::string label, bool& flag) {
    // The flag itself is captured, not its value, so the check mark also follows changes made
    // elsewhere, such as by the toggle commands registered below.
    NativeMenuItem item = entry(std::move(label), [&flag] { flag = !flag; });
    item.checked = [&flag] { return flag; };
    return item;
}

NativeMenuItem menu(std::string title, std::vector<NativeMenuItem> children) {
    NativeMenuItem item;
    item.label = std::move(title);
    item.children = std::move(children);
    return item;
}

// One entry per installed screensaver, by name, as last listed when the submenu opens; a dim note when there is
// none. An entry runs that screensaver once: the configured one stays configured.
NativeMenuItem screensaverMenu(ScreensaverEngine* engine) {
    NativeMenuItem item;
    item.label = "Screensaver";
    // The engine is asked each time the provider runs, and its pointer must still be valid then.
    // Each entry copies its screensaver's id, because the loop's reference ends before the entry
    // can be clicked.
    item.submenuProvider = [engine] {
        std::vector<NativeMenuItem> entries;
        if (engine) {
            for (const ScreensaverMetadata& saver : engine->installed())
                entries.push_back(entry(saver.name.empty() ? saver.id : saver.name,
                                        [engine, id = saver.id] { engine->runOnce(id); }));
        }
        // A null engine and an empty list both end here, so the submenu has at least one row.
        if (entries.empty()) {
            NativeMenuItem none = entry("(no screensavers installed)", [] {});
            none.enabled = [] { return false; };
            entries.push_back(std::move(none));
        }
        return entries;
    };
    return item;
}

} // namespace

NativeMenu makeMainMenu(const MainMenuTargets& t) {
    CommandRegistry& c = t.commands;
    NativeMenuItem settings = commandEntry("Settings…", t.commands, "view.settings");
    settings.role = NativeMenuRole::Settings;
    NativeMenuItem exit = withCommand(entry("Exit", t.exit), c, "app.quit");
    exit.role = NativeMenuRole::Exit;
    // These names are bound to the flags themselves, so the lambdas below capture the flags and do
    // not depend on the targets struct after this function returns.
    bool& resetLayout = t.resetLayoutRequested;
    bool& about = t.aboutRequested;
    NativeMenuItem aboutEntry = withCommand(entry("About Ovrin", [&about] { about = true; }), c, "help.about");
    aboutEntry.role = NativeMenuRole::About;
    NativeMenuItem screensavers = screensaverMenu(t.screensavers);
    // Only the id is set, without a chord function: the row opens a submenu, and
    // menuEntryCommands() reports it under this id.
    screensavers.command = "view.screensaver";

    NativeMenu model;
    // The default-made items between the groups serve as separators, which menuEntryCommands()
    // leaves out.
    model.items.push_back(menu("File", {settings, commandEntry("Keybindings…", t.commands, "view.keybindings"),
                                        commandEntry("Snippets…", t.commands, "view.snippets"),
                                        commandEntry("Plugin Manager…", t.commands, "view.plugin_manager"),
                                        NativeMenuItem{},
                                        exit}));
    NativeMenuItem dashboard = commandEntry("Dashboard", t.commands, "view.swarm");
    // A check supplied by the program replaces the one commandEntry() installed; without it, the
    // command's own state decides.
    if (t.swarmMonitored) dashboard.enabled = t.swarmMonitored;
    NativeMenuItem swarm = menu("Swarm", {dashboard, NativeMenuItem{},
                                          commandEntry("Clusters…", t.commands, "swarm.clusters.edit"),
                                          commandEntry("Alert Rules…", t.commands, "swarm.rules.edit"),
                                          commandEntry("Webhooks…", t.commands, "swarm.webhooks.edit"),
                                          commandEntry("Commands…", t.commands, "swarm.commands.edit"),
                                          NativeMenuItem{},
                                          commandEntry("Send Test Notification", t.commands, "swarm.notify.test"),
                                          commandEntry("Test Webhooks", t.commands, "swarm.webhook.test")});
    NativeMenuItem sidebar = withCommand(toggleEntry("Sidebar", t.shell.sidebarVisible), c, "view.sidebar_toggle");
    NativeMenuItem log = withCommand(toggleEntry("Activity Log", t.shell.activityLogVisible), c,
                                     "view.activity_log_toggle");
    NativeMenuItem reset =
        withCommand(entry("Reset Layout", [&resetLayout] { resetLayout = true; }), c, "view.reset_layout");
    model.items.push_back(
        menu("View", {sidebar, log, swarm, NativeMenuItem{}, screensavers, NativeMenuItem{}, reset}));
    model.items.push_back(
        menu("Help", {withCommand(optionalEntry("Welcome Wizard", t.welcomeWizard), c, "help.welcome_wizard"),
                      withCommand(optionalEntry("Show Tour", t.showTour), c, "help.tour"), NativeMenuItem{},
                      commandEntry("Check for Updates", t.commands, "help.check_for_updates"),
                      withCommand(optionalEntry("Credits", t.credits), c, "help.credits"),
                      commandEntry("Generate Support Bundle", t.commands, "help.generate_support_bundle"),
                      NativeMenuItem{}, aboutEntry}));
    return model;
}

// Gives one line per entry: the labels joined by " > ", a tab, then the command id, as in "View >
// Swarm > Dashboard", tab, "view.swarm". An entry without a command ends with the tab.
std::vector<std::string> menuEntryCommands(const NativeMenu& menu) {
    std::vector<std::string> lines;
    // A std::function, because the lambda has to call itself by name for nested menus. It captures
    // locals by reference and is used only within this call.
    std::function<void(const std::vector<NativeMenuItem>&, const std::string&)> walk =
        [&](const std::vector<NativeMenuItem>& entries, const std::string& path) {
            for (const NativeMenuItem& e : entries) {
                if (e.isSeparator()) continue;
                // A submenu with a provider is not opened but listed as a single entry, so the
                // result does not depend on which screensavers are installed.
                if (!e.submenuProvider && !e.children.empty()) walk(e.children, path + " > " + e.label);
                else lines.push_back(path + " > " + e.label + "\t" + e.command);
            }
        };
    for (const NativeMenuItem& top : menu.items) walk(top.children, top.label);
    return lines;
}

void registerMainMenuCommands(CommandRegistry& commands, const MainMenuTargets& t,
                              std::function<void()> openMenuBar) {
    const auto add = [&commands](const char* id, const char* category, const char* title, const char* description,
                                 std::function<void()> action, KeyChord chord = {}) {
        // A null function registers nothing, so the palette has no such command, whereas
        // optionalEntry() keeps a dim row in the menu.
        if (action) commands.add(id, category, title, description, std::move(action), chord);
    };
    // Skipped when openMenuBar is null, which is why the lookup that follows tests its result.
    add("app.menu_bar", "Application", "Menu Bar", "Open the menu bar to walk it with the arrow keys",
        std::move(openMenuBar), {0, keys::function(10)});
    // F10 opens the menus wherever the keyboard is, as the palette's chord does.
    if (Command* menuBar = commands.find("app.menu_bar")) menuBar->runsAnywhere = true;
    add("app.quit", "Application", "Exit", "Quit Ovrin, asking first while sessions are open when that is wanted",
        t.exit);
    // The same flags as the menu's toggle entries use, so command and entry flip one shared state.
    bool& sidebar = t.shell.sidebarVisible;
    bool& log = t.shell.activityLogVisible;
    add("view.sidebar_toggle", "View", "Toggle Sidebar", "Show or hide the sidebar",
        [&sidebar] { sidebar = !sidebar; });
    add("view.activity_log_toggle", "View", "Toggle Activity Log", "Show or hide the Activity Log panel",
        [&log] { log = !log; });
    // The command only raises the flag, as the menu entry does; the layout itself is not touched
    // here.
    bool& resetLayout = t.resetLayoutRequested;
    add("view.reset_layout", "View", "Reset Layout", "Put the sidebar and the activity log back to their first sizes",
        [&resetLayout] { resetLayout = true; });
    add("view.screensaver", "View", "Start Screensaver", "Show the chosen screensaver now", t.startScreensaver);
    add("help.welcome_wizard", "Help", "Welcome Wizard", "Open the first-run wizard at its first page",
        t.welcomeWizard);
    add("help.tour", "Help", "Show Tour", "Walk through the parts of the window", t.showTour);
    add("help.credits", "Help", "Credits", "The projects Ovrin is built on and their licences", t.credits);
    bool& about = t.aboutRequested;
    add("help.about", "Help", "About Ovrin", "Show the version of Ovrin", [&about] { about = true; });
}

} // namespace ovrin
