// The main window's menu model: only entries that can work, each acting on its own target.
#include "shell/MainMenu.h"

#include "app/commands/CommandRegistry.h"
#include "app/platform/KeyCodes.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Context.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "shell/AppShell.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ovrin {
namespace {

class MainMenuTest : public ::testing::Test {
protected:
    const NativeMenuItem& item(const std::string& title, const std::string& label) const {
        for (const auto& m : model.items)
            if (m.label == title)
                for (const auto& e : m.children)
                    if (e.label == label) return e;
        ADD_FAILURE() << title << " / " << label << " missing";
        static const NativeMenuItem none;
        return none;
    }

    lumo::Context ctx;
    AppShell shell{ctx};
    CommandRegistry commands;
    int exits = 0;
    bool resetLayout = false, about = false, monitoring = false;
    NativeMenu model =
        makeMainMenu({commands, shell, [this] { ++exits; }, resetLayout, about, [this] { return monitoring; }});
};

TEST_F(MainMenuTest, FileViewAndHelpHoldOnlyWhatWorks) {
    std::vector<std::pair<std::string, std::vector<std::string>>> shown;
    for (const auto& m : model.items) {
        shown.push_back({m.label, {}});
        for (const auto& e : m.children) shown.back().second.push_back(e.isSeparator() ? "——" : e.label);
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"File", {"Settings…", "Keybindings…", "Snippets…", "Plugin Manager…", "——", "Exit"}},
        {"View", {"Sidebar", "Activity Log", "Swarm", "——", "Screensaver", "——", "Reset Layout"}},
        {"Help",
         {"Welcome Wizard", "Show Tour", "——", "Check for Updates", "Credits", "Generate Support Bundle", "——",
          "About Ovrin"}}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(item("File", "Settings…").role, NativeMenuRole::Settings);
    EXPECT_EQ(item("File", "Exit").role, NativeMenuRole::Exit);
    EXPECT_EQ(item("Help", "About Ovrin").role, NativeMenuRole::About);
}

TEST_F(MainMenuTest, TheViewTogglesFlipTheShellsFlagsAndShowThemChecked) {
    for (auto [label, flag] : {std::pair{"Sidebar", &shell.sidebarVisible},
                               std::pair{"Activity Log", &shell.activityLogVisible}}) {
        const NativeMenuItem& toggle = item("View", label);
        ASSERT_TRUE(toggle.checked) << label;
        const bool before = *flag;
        EXPECT_EQ(toggle.checked(), before) << label;
        toggle.action();
        EXPECT_EQ(*flag, !before) << label;
        EXPECT_EQ(toggle.checked(), !before) << label;
    }
}

TEST_F(MainMenuTest, RequestEntriesRaiseTheirFlagsAndExitAsksTheLoop) {
    item("View", "Reset Layout").action();
    EXPECT_TRUE(resetLayout);
    EXPECT_FALSE(about);
    item("Help", "About Ovrin").action();
    EXPECT_TRUE(about);
    EXPECT_EQ(exits, 0);
    item("File", "Exit").action();
    EXPECT_EQ(exits, 1);
}

// The onboarding entries call the program's functions; one the program did not give is dim and does nothing.
TEST_F(MainMenuTest, OnboardingEntriesCallTheirTargetsAndAreDimWithoutOne) {
    std::vector<std::string> called;
    MainMenuTargets targets{commands, shell, [] {}, resetLayout, about, {}, nullptr};
    targets.welcomeWizard = [&] { called.push_back("wizard"); };
    targets.showTour = [&] { called.push_back("tour"); };
    targets.credits = [&] { called.push_back("credits"); };
    const NativeMenu withTargets = makeMainMenu(targets);
    const NativeMenuItem& help = withTargets.items[2];
    ASSERT_EQ(help.label, "Help");
    for (const auto& e : help.children)
        if (e.label == "Welcome Wizard" || e.label == "Show Tour" || e.label == "Credits") {
            EXPECT_TRUE(!e.enabled || e.enabled()) << e.label;
            e.action();
        }
    EXPECT_EQ(called, (std::vector<std::string>{"wizard", "tour", "credits"}));

    for (const char* label : {"Welcome Wizard", "Show Tour", "Credits"}) {
        const NativeMenuItem& dim = item("Help", label);
        ASSERT_TRUE(dim.enabled) << label;
        EXPECT_FALSE(dim.enabled()) << label;
        EXPECT_NO_THROW(dim.action()) << label;
    }
}

// Another part of the program registers the views' commands: until then, and while one is disabled, the entry is
// dim; once there, choosing the entry runs the command.
TEST_F(MainMenuTest, ACommandEntryIsDimUntilItsCommandCanRunAndThenRunsIt) {
    const NativeMenuItem& settings = item("File", "Settings…");
    ASSERT_TRUE(settings.enabled);
    EXPECT_FALSE(settings.enabled());
    EXPECT_THROW(settings.action(), std::runtime_error) << "the bar's guard turns this into a sentence";

    int opened = 0;
    bool allowed = false;
    Command c;
    c.id = "view.settings";
    c.title = "Settings";
    c.action = [&] { ++opened; };
    c.enabled = [&] { return allowed; };
    commands.registerCommand(c);
    EXPECT_FALSE(settings.enabled());
    allowed = true;
    EXPECT_TRUE(settings.enabled());
    settings.action();
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(item("File", "Keybindings…").enabled());
}

TEST_F(MainMenuTest, TheSwarmSubmenuOpensTheDashboardTheEditorsAndRunsTheDeliveryTests) {
    const NativeMenuItem& swarm = item("View", "Swarm");
    std::vector<std::string> labels;
    for (const auto& e : swarm.children) labels.push_back(e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Dashboard", "", "Clusters…", "Alert Rules…", "Webhooks…",
                                                "Commands…", "", "Send Test Notification", "Test Webhooks"}));
    ASSERT_EQ(swarm.children.size(), 9u);
    for (size_t i : {1u, 6u}) {
        EXPECT_FALSE(swarm.children[i].action);
        EXPECT_TRUE(swarm.children[i].children.empty());
    }

    // An entry whose command is not registered is greyed, not an error.
    EXPECT_FALSE(swarm.children[3].enabled());

    const std::vector<std::string> ids{"view.swarm",          "swarm.clusters.edit", "swarm.rules.edit",
                                       "swarm.webhooks.edit", "swarm.commands.edit", "swarm.notify.test",
                                       "swarm.webhook.test"};
    std::vector<std::string> ran;
    for (const std::string& id : ids) {
        Command c;
        c.id = id;
        c.title = id;
        c.action = [&ran, id] { ran.push_back(id); };
        commands.registerCommand(c);
    }
    // The dashboard's entry is greyed while no cluster is monitored, though its command stays enabled (run from
    // the palette, it says in the log that nothing is monitored).
    EXPECT_FALSE(swarm.children[0].enabled());
    monitoring = true;
    for (const auto& e : swarm.children) {
        if (e.label.empty()) continue;
        ASSERT_TRUE(e.enabled);
        EXPECT_TRUE(e.enabled()) << e.label;
        e.action();
    }
    EXPECT_EQ(ran, ids);
}

// Every entry names the command that does what it does, so the palette and key bindings reach everything the menus
// do; the commands the menus register themselves are palette commands running the entries' own targets. A new entry
// without a command fails here.
TEST_F(MainMenuTest, EveryEntryHasAPaletteCommandThatDoesWhatTheEntryDoes) {
    std::vector<std::string> called;
    MainMenuTargets targets{commands, shell, [&] { called.push_back("exit"); }, resetLayout, about, {}, nullptr};
    targets.welcomeWizard = [&] { called.push_back("wizard"); };
    targets.showTour = [&] { called.push_back("tour"); };
    targets.credits = [&] { called.push_back("credits"); };
    targets.startScreensaver = [&] { called.push_back("screensaver"); };
    int menuBarOpened = 0;
    registerMainMenuCommands(commands, targets, [&] { ++menuBarOpened; });

    const std::vector<std::string> entries = menuEntryCommands(makeMainMenu(targets));
    for (const std::string& line : entries) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        EXPECT_LT(tab + 1, line.size()) << line << ": no command, so the palette cannot reach it";
    }
    EXPECT_NE(std::find(entries.begin(), entries.end(), "View > Swarm > Clusters…\tswarm.clusters.edit"),
              entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "View > Screensaver\tview.screensaver"), entries.end());

    for (const char* id : {"app.quit", "view.sidebar_toggle", "view.activity_log_toggle", "view.reset_layout",
                           "view.screensaver", "help.welcome_wizard", "help.tour", "help.credits", "help.about"}) {
        const Command* command = commands.find(id);
        ASSERT_NE(command, nullptr) << id;
        EXPECT_TRUE(command->showInPalette) << id;
        commands.execute(id);
    }
    EXPECT_EQ(called, (std::vector<std::string>{"exit", "screensaver", "wizard", "tour", "credits"}));
    EXPECT_TRUE(resetLayout);
    EXPECT_TRUE(about);
    EXPECT_FALSE(shell.sidebarVisible);
    EXPECT_FALSE(shell.activityLogVisible);

    // F10 opens the bar, wherever the keyboard is.
    const Command* bar = commands.find("app.menu_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->runsAnywhere);
    EXPECT_EQ(commands.bindingFor("app.menu_bar"), (KeyChord{0, keys::function(10)}));
    commands.execute("app.menu_bar");
    EXPECT_EQ(menuBarOpened, 1);

    // A target the program did not give makes no command (its entry is dim).
    CommandRegistry bare;
    MainMenuTargets none{bare, shell, [] {}, resetLayout, about, {}, nullptr};
    registerMainMenuCommands(bare, none, [] {});
    EXPECT_EQ(bare.find("help.tour"), nullptr);
    EXPECT_EQ(bare.find("view.screensaver"), nullptr);
    EXPECT_NE(bare.find("app.quit"), nullptr);
}

// The Screensaver submenu is made as it opens: one entry per installed screensaver by name, a pick starts it and
// makes it the configured one, also for a screensaver copied in after start; with none, one dim entry.
TEST_F(MainMenuTest, TheScreensaverSubmenuListsTheInstalledOnesAsItOpens) {
    const auto labelsOf = [](const std::vector<NativeMenuItem>& entries) {
        std::vector<std::string> labels;
        for (const auto& e : entries) labels.push_back(e.label + (e.enabled && !e.enabled() ? " (dim)" : ""));
        return labels;
    };
    EXPECT_EQ(labelsOf(item("View", "Screensaver").entries()),
              std::vector<std::string>{"(no screensavers installed) (dim)"});

    test::TempDir dir;
    SettingsManager settings("", nullptr);
    settings.addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
    ScreensaverEngine engine(settings, (dir.path() / "shipped").string(), (dir.path() / "user").string());
    MainMenuTargets targets{commands, shell, [] {}, resetLayout, about, {}, &engine};
    const NativeMenu withEngine = makeMainMenu(targets);
    const NativeMenuItem* submenu = nullptr;
    for (const auto& e : withEngine.items[1].children)
        if (e.label == "Screensaver") submenu = &e;
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(labelsOf(submenu->entries()), std::vector<std::string>{"(no screensavers installed) (dim)"});

    test::writeSaver(dir.path() / "user", "b", test::saverScript("waves", ""));
    test::writeSaver(dir.path() / "user", "a", test::saverScript("rain", ""));
    // The submenu shows the last listing, which its opening asks the engine's worker to make anew.
    (void)submenu->entries();
    ASSERT_TRUE(test::settle(engine));
    const std::vector<NativeMenuItem> entries = submenu->entries();
    ASSERT_EQ(labelsOf(entries), (std::vector<std::string>{"rain", "waves"}));
    // An entry runs that screensaver once and leaves the configured one alone.
    entries[1].action();
    ASSERT_TRUE(test::settle(engine));
    EXPECT_TRUE(engine.isActive());
    EXPECT_EQ(engine.activeId(), "waves");
    EXPECT_EQ(settings.getString("screensaver.active_id"), "aquarium");
}

} // namespace
} // namespace ovrin
