#include "shell/MainMenu.h"

#include "app/commands/CommandRegistry.h"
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

NativeMenuItem commandEntry(std::string label, CommandRegistry& commands, const std::string& id) {
    NativeMenuItem item = entry(std::move(label), [&commands, id] { commands.execute(id); });
    item.chord = [&commands, id] { return commands.bindingText(id); };
    item.enabled = [&commands, id] {
        const Command* command = commands.find(id);
        return command && (!command->enabled || command->enabled());
    };
    return item;
}

// An entry whose target the program may not have made: dim while the function is null.
NativeMenuItem optionalEntry(std::string label, const std::function<void()>& action) {
    NativeMenuItem item = entry(std::move(label), action ? action : std::function<void()>([] {}));
    if (!action) item.enabled = [] { return false; };
    return item;
}

NativeMenuItem toggleEntry(std::string label, bool& flag) {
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
    item.submenuProvider = [engine] {
        std::vector<NativeMenuItem> entries;
        if (engine) {
            for (const ScreensaverMetadata& saver : engine->installed())
                entries.push_back(entry(saver.name.empty() ? saver.id : saver.name,
                                        [engine, id = saver.id] { engine->runOnce(id); }));
        }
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
    NativeMenuItem settings = commandEntry("Settings…", t.commands, "view.settings");
    settings.role = NativeMenuRole::Settings;
    NativeMenuItem exit = entry("Exit", t.exit);
    exit.role = NativeMenuRole::Exit;
    bool& resetLayout = t.resetLayoutRequested;
    bool& about = t.aboutRequested;
    NativeMenuItem aboutEntry = entry("About Ovrin", [&about] { about = true; });
    aboutEntry.role = NativeMenuRole::About;

    NativeMenu model;
    model.items.push_back(menu("File", {settings, commandEntry("Keybindings…", t.commands, "view.keybindings"),
                                        commandEntry("Snippets…", t.commands, "view.snippets"),
                                        commandEntry("Plugin Manager…", t.commands, "view.plugin_manager"),
                                        NativeMenuItem{},
                                        exit}));
    NativeMenuItem dashboard = commandEntry("Dashboard", t.commands, "view.swarm");
    if (t.swarmMonitored) dashboard.enabled = t.swarmMonitored;
    NativeMenuItem swarm = menu("Swarm", {dashboard, NativeMenuItem{},
                                          commandEntry("Clusters…", t.commands, "swarm.clusters.edit"),
                                          commandEntry("Alert Rules…", t.commands, "swarm.rules.edit"),
                                          commandEntry("Webhooks…", t.commands, "swarm.webhooks.edit"),
                                          commandEntry("Commands…", t.commands, "swarm.commands.edit"),
                                          NativeMenuItem{},
                                          commandEntry("Send Test Notification", t.commands, "swarm.notify.test"),
                                          commandEntry("Test Webhooks", t.commands, "swarm.webhook.test")});
    model.items.push_back(menu("View", {toggleEntry("Sidebar", t.shell.sidebarVisible),
                                        toggleEntry("Activity Log", t.shell.activityLogVisible), swarm,
                                        NativeMenuItem{}, screensaverMenu(t.screensavers), NativeMenuItem{},
                                        entry("Reset Layout", [&resetLayout] { resetLayout = true; })}));
    model.items.push_back(menu("Help", {optionalEntry("Welcome Wizard", t.welcomeWizard),
                                        optionalEntry("Show Tour", t.showTour), NativeMenuItem{},
                                        commandEntry("Check for Updates", t.commands, "help.check_for_updates"),
                                        optionalEntry("Credits", t.credits),
                                        commandEntry("Generate Support Bundle", t.commands,
                                                     "help.generate_support_bundle"),
                                        NativeMenuItem{}, aboutEntry}));
    return model;
}

} // namespace ovrin
