/*
 * Checks the list of installed plug-ins and screensavers and what can be done from it: searching,
 * selecting, clearing data, uninstalling and opening an editor. Tests write plug-in folders first,
 * then make the view and open the page, and afterwards read the widgets back through the driver.
 * Some tests set fields of the view directly; they then raise listDirty and run a frame, since the
 * rows are rebuilt in a frame. Destructive actions are checked on disk and in the data store as
 * well as on screen.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Toast.h"
#include "lumo/text/TextField.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/PluginDataStore.h"
#include "tests/support/WaitUntil.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::StateInstance;
using State = IPluginInstance::State;

// Keeps the files of a folder from being deleted while it lives: the immutable flag (root), else no write
// permission on the folder (anyone else).
struct Undeletable {
    // Whether it worked is left in active and nothing is thrown, so the caller has to look there
    // before it relies on the folder.
    explicit Undeletable(const fs::path& folder) : path(folder) {
        // Root may delete in a folder whatever its permission bits say, so for root the bits would
        // prove nothing and the file system flag is used.
        if (geteuid() != 0) {
            // 0500 leaves reading and entering but takes away writing, and on Linux it is the
            // folder's write permission that decides whether entries in it can be removed.
            active = chmod(path.c_str(), 0500) == 0;
            return;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        int flags = 0;
        // The flags are read first because the call that sets them replaces the whole set; writing
        // the one bit alone would drop the others.
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            // Both members follow the same result. A file system without the flag, or a process
            // not allowed to set it, leaves both false and the folder as it was.
            active = immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
    }
    ~Undeletable() {
        // Nothing was changed, so there is nothing to undo.
        if (!active) return;
        if (!immutable) {
            // Gives the owner full rights again; otherwise the folder's contents could not be
            // removed when the test's home is cleared away.
            chmod(path.c_str(), 0700);
            return;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // Clears just the one bit in a fresh reading, so the other flags stay as they are.
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
    }
    fs::path path;
    bool active = false;
    // Remembers which of the two ways was taken, since each has its own way back.
    bool immutable = false;
};

// Adds ways to read the page back: the list, single rows, open toasts, the open menu and stored
// data. They look at the live widgets on each call, so a result taken before a frame can be out of
// date after it.
class InstalledListTest : public test::ManagerFixture {
protected:
    // The texts of the list's headings and rows, top to bottom.
    std::vector<std::string> listTexts() const {
        std::vector<std::string> texts;
        // The list box is null until the page has been built; that counts as an empty list.
        if (!view->pluginListBox) return texts;
        for (const auto& child : view->pluginListBox->children) texts.push_back(child->text());
        return texts;
    }
    manager::PluginRow* row(const std::string& title) const {
        // Finds a row by its title and gives null when there is none, which the uninstall test
        // uses to show that a row is gone.
        return static_cast<manager::PluginRow*>(driver.findWhere([&](lumo::Widget* w) {
            auto* r = dynamic_cast<manager::PluginRow*>(w);
            return r && r->title == title;
        }));
    }
    // The texts of the open toasts, oldest first.
    std::vector<std::string> notices() const {
        std::vector<std::string> texts;
        for (const auto& layer : driver.context.layers())
            if (dynamic_cast<lumo::Toast*>(layer.get()) && !layer->isClosed())
                texts.push_back(layer->content->children.at(0)->text());
        return texts;
    }
    lumo::Menu* openMenu() const {
        // Gives the first open menu; null means that no menu is open, even if a closed one is
        // still among the layers.
        for (const auto& layer : driver.context.layers())
            if (auto* menu = dynamic_cast<lumo::Menu*>(layer.get()); menu && !menu->isClosed()) return menu;
        return nullptr;
    }
    // The 7 has to match the one passed to upsertSnapshot() in the tests. An empty string is the
    // answer when nothing is stored.
    std::string snapshotOf(const std::string& id) { return engine->store()->snapshot(id, 7); }
};

struct SearchCase {
    const char* name;
    const char* query;
    // Headings and rows together, top to bottom. A heading carries the number of rows below it,
    // and a group without a match loses its heading too.
    std::vector<std::string> shown;
};

TEST_F(InstalledListTest, GroupsByCategoryAndSearchesNameCategoryAndId) {
    writePlugin("cpu-meter", "id = 'cpu-meter', name = 'CPU Meter', version = '1', category = 'Monitoring', "
                             "description = 'watches processor load'");
    // The category is written in lower case, so the heading "Tools" shows that the case is changed
    // for display only.
    writePlugin("disk-tool", "id = 'disk-tool', name = 'Disk Tool', version = '1', category = 'tools'");
    writePlugin("plain", "id = 'plain', name = 'Plain', version = '1', description = 'nothing special'");
    writeScreensaver("starfield", "Starfield", "flying through stars");
    makeView();
    openInstalled();

    // The queries are chosen so that one field alone can match. "CPU-METER" has a hyphen, which
    // the id has and the name "CPU Meter" lacks; "STARS" occurs in the screensaver's description
    // but not in "Starfield"; "processor" stands only in a plug-in's description and finds
    // nothing.
    const std::vector<SearchCase> cases = {
        {"everything, in title case", "",
         {"Monitoring (1)", "CPU Meter", "Tools (1)", "Disk Tool", "Uncategorized (1)", "Plain", "Screensavers (1)",
          "Starfield"}},
        {"category in capitals", "MONITOR", {"Monitoring (1)", "CPU Meter"}},
        {"lower-case category, shown in title case", "TOOLS", {"Tools (1)", "Disk Tool"}},
        {"id", "CPU-METER", {"Monitoring (1)", "CPU Meter"}},
        {"name", "pLaIn", {"Uncategorized (1)", "Plain"}},
        {"description of a plug-in is not searched", "processor", {}},
        {"screensaver by its description", "STARS", {"Screensavers (1)", "Starfield"}},
        {"nothing at all", "zzz", {}},
    };
    for (const auto& c : cases) {
        view->searchText = c.query;
        // The text is set behind the search field's back, so the list has to be told that it is
        // stale.
        view->listDirty = true;
        driver.frames(1);
        EXPECT_FALSE(view->listDirty) << c.name;
        EXPECT_EQ(listTexts(), c.shown) << c.name;
    }

    // Typing filters on the next frame; the search text keeps at most 127 bytes and never half a character.
    view->searchText.clear();
    view->listDirty = true;
    driver.frames(1);
    // Here the text goes through the field, and no flag is raised by hand: typing has to do that
    // itself.
    driver.type(view->searchField, "DISK");
    driver.frames(1);
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"Tools (1)", "Disk Tool"}));
    view->searchField->setText("");
    // 126 letters and one two-byte character make 128 bytes, one more than the 127 allowed.
    // Cutting at 127 would keep half of the character, so it is dropped whole and 126 bytes
    // remain.
    driver.type(view->searchField, std::string(126, 'x') + "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(view->searchText, std::string(126, 'x'));
}

TEST(InstalledListSearch, MatchesOnlyWhatTheListSearches) {
    PluginMetadata plugin;
    plugin.id = "net-io";
    plugin.name = "Net \xC3\x89xtra";
    plugin.category = "Network";
    plugin.description = "bandwidth";
    plugin.author = "someone";
    // No query at all counts as an empty one, and both match everything.
    EXPECT_TRUE(matchesSearch(plugin, nullptr));
    EXPECT_TRUE(matchesSearch(plugin, ""));
    EXPECT_TRUE(matchesSearch(plugin, "NET-IO"));
    EXPECT_TRUE(matchesSearch(plugin, "network"));
    // The text is there in the description but does not count; the author in the next line is left
    // out in the same way.
    EXPECT_FALSE(matchesSearch(plugin, "bandwidth"));
    EXPECT_FALSE(matchesSearch(plugin, "someone"));
    // Only ASCII letters fold: the capital E with acute stays as it is.
    EXPECT_TRUE(matchesSearch(plugin, "\xC3\x89xtra"));
    EXPECT_TRUE(containsIgnoreCase("", ""));
    EXPECT_FALSE(containsIgnoreCase("ab", "A"));
}

TEST_F(InstalledListTest, DotsTooltipsAndDimmingFollowTheRunState) {
    // This plug-in is incompatible and is also disabled below, so its dot shows which of the two
    // states wins.
    writePlugin("inc", "id = 'inc', name = 'Inc', version = '1', ovrin_min_version = '99.0.0'");
    writePlugin("off", "id = 'off', name = 'Off', version = '1'");
    writePlugin("idle", "id = 'idle', name = 'Idle', version = '1'");
    writePlugin("paused", "id = 'paused', name = 'Paused', version = '1'");
    writePlugin("broken", "id = 'broken', name = 'Broken', version = '1'");
    // The instances made here let a test set their run state by hand, so no script has to be
    // brought into an error.
    makeViewWithStateInstances();
    engine->setDisabled("inc", true);
    engine->setDisabled("off", true);
    openInstalled();

    // On no pane yet: an enabled plug-in is green.
    EXPECT_EQ(row("Idle")->dotColor, manager::kGreen);
    EXPECT_EQ(row("Broken")->dotColor, manager::kGreen);

    // Two active panes give each running plug-in two instances, which is what lets their states
    // differ.
    activatePane(1);
    activatePane(2);
    ASSERT_EQ(instancesOf("paused").size(), 2u);
    ASSERT_EQ(instancesOf("broken").size(), 2u);
    // One paused instance of two is enough for amber.
    instancesOf("paused")[1]->setState(State::Paused);
    instancesOf("broken")[0]->setState(State::Paused);
    // One instance paused and the other in error: the error has to win, so the dot is red and not
    // amber.
    instancesOf("broken")[1]->setState(State::Error);
    // Setting a state on an instance does not pass through the list, so it is marked stale for the
    // next frame.
    view->listDirty = true;
    driver.frames(1);

    struct DotCase {
        const char* title;
        lumo::Color color;
        bool dimmed;
    };
    // Incompatible goes before disabled, so "Inc" is orange and not grey. It is also the one row
    // that is dimmed; a plug-in switched off keeps its normal look.
    for (const DotCase& c : {DotCase{"Inc", manager::kConfirmOrange, true}, DotCase{"Off", manager::kGrey, false},
                             DotCase{"Idle", manager::kGreen, false}, DotCase{"Paused", manager::kAmber, false},
                             DotCase{"Broken", manager::kRed, false}}) {
        manager::PluginRow* r = row(c.title);
        ASSERT_NE(r, nullptr) << c.title;
        EXPECT_EQ(r->dotColor, c.color) << c.title;
        EXPECT_EQ(r->dimmed, c.dimmed) << c.title;
        EXPECT_TRUE(r->showDot) << c.title;
    }
    EXPECT_EQ(row("Inc")->tooltip.rfind("Incompatible \xE2\x80\x94 ", 0), 0u) << row("Inc")->tooltip;
    // The text is longer than its prefix, so a reason does follow the dash.
    EXPECT_GT(row("Inc")->tooltip.size(), std::string("Incompatible \xE2\x80\x94 ").size());
    EXPECT_TRUE(row("Off")->tooltip.empty());
}

TEST_F(InstalledListTest, ClickingRowsSwitchesBetweenPluginAndScreensaverSelection) {
    writePlugin("alpha", "id = 'alpha', name = 'Alpha', version = '1'");
    writePlugin("beta", "id = 'beta', name = 'Beta', version = '1'");
    writeScreensaver("rain", "Rain");
    makeView();
    openInstalled();
    // Opening the page selects the first plug-in without a click.
    EXPECT_EQ(view->selectedPlugin, 0);
    EXPECT_TRUE(row(view->plugins.at(0).name)->selected);
    driver.click(row("Rain"));
    driver.frames(1);
    // The selection lives in two fields, an index and a screensaver id, and choosing one kind has
    // to clear the other: -1 stands for no plug-in, an empty id for no screensaver.
    EXPECT_EQ(view->selectedPlugin, -1);
    EXPECT_EQ(view->selectedScreensaverId, "rain");
    EXPECT_TRUE(row("Rain")->selected);
    EXPECT_FALSE(row("Alpha")->selected);
    EXPECT_FALSE(row("Beta")->selected);
    driver.click(row("Beta"));
    driver.frames(1);
    EXPECT_EQ(view->selectedPlugin, view->findPluginIndex("beta"));
    EXPECT_TRUE(view->selectedScreensaverId.empty());
    EXPECT_TRUE(row("Beta")->selected);
    EXPECT_EQ(view->findPluginIndex("nope"), -1);
    EXPECT_EQ(view->findScreensaverIndex("rain"), 0);

    // A screensaver that went away is no longer selected after a refresh.
    view->selectedScreensaverId = "rain";
    fs::remove_all(screensaversDir() / "rain");
    // The folder is gone, so the new listing lacks "rain" and the id kept in the view would point
    // at nothing.
    relistScreensavers();
    EXPECT_TRUE(view->selectedScreensaverId.empty());
}

TEST_F(InstalledListTest, UninstallRemovesFolderAndRowsAndClampsTheSelection) {
    for (const char* id : {"a", "b", "c"})
        writePlugin(id, std::string("id = '") + id + "', name = 'Name " + id + "', version = '1'");
    makeView();
    openInstalled();
    ASSERT_EQ(view->plugins.size(), 3u);
    // The ids are taken from the list and not assumed, so the test does not depend on the order in
    // which the folders are read.
    const std::string last = view->plugins.back().id;
    const std::string kept = view->plugins.front().id;
    engine->store()->upsertSnapshot(last, 7, "{\"x\":1}");
    engine->store()->upsertSnapshot(kept, 7, "{\"x\":2}");
    // The last row is selected so that its removal leaves the index one past the end.
    view->selectedPlugin = 2;

    view->confirmUninstall(last);
    driver.frames(2);
    ASSERT_NE(driver.find("Uninstall \"Name " + last + "\"?"), nullptr);
    // The dialog shows the folder that will be deleted, so the user can see what is at stake.
    EXPECT_NE(driver.find((pluginsDir() / last).string()), nullptr);
    ASSERT_TRUE(driver.clickText("Uninstall"));
    driver.frames(30);
    EXPECT_FALSE(fs::exists(pluginsDir() / last));
    // Stored data goes with the plug-in, and the next line shows that another plug-in's data is
    // left alone.
    EXPECT_EQ(snapshotOf(last), "");
    EXPECT_EQ(snapshotOf(kept), "{\"x\":2}");
    EXPECT_EQ(view->plugins.size(), 2u);
    // Two entries remain, with indexes 0 and 1, so the old index 2 is drawn back to 1.
    EXPECT_EQ(view->selectedPlugin, 1);
    EXPECT_EQ(row("Name " + last), nullptr);
    EXPECT_NE(row("Name " + kept), nullptr);

    std::string error;
    while (!view->plugins.empty()) {
        // A copy, because the entry it comes from is removed by the very call it is passed to.
        const PluginMetadata meta = view->plugins.front();
        ASSERT_TRUE(view->uninstallPlugin(meta, error)) << error;
    }
    // With an empty list the index rests at 0 and not at -1, so the index alone does not say that
    // a plug-in exists.
    EXPECT_EQ(view->selectedPlugin, 0);
    EXPECT_EQ(snapshotOf(kept), "");
    EXPECT_TRUE(fs::is_empty(pluginsDir()));
}

// Fields of a plug-in whose twenty settings make its page taller than the manager shows at once.
std::string longPageFields(const std::string& id) {
    // Twenty settings of the same plain kind. The comma after the last one is fine, since a Lua
    // table may end in a separator.
    std::string fields = "id = '" + id + "', name = 'Long " + id + "', version = '1', settings = {";
    for (int i = 1; i <= 20; ++i)
        fields += "{ key = 's" + std::to_string(i) + "', label = 'Setting " + std::to_string(i) +
                  "', type = 'string', default = 'x' },";
    return fields + "}";
}

struct NextPageCase {
    const char* name;
    // The id each of two folders declares.
    std::array<const char*, 2> ids;
    // gtest finds this by the type of its argument and prints the name; without it a failure would
    // show the raw bytes of the struct.
    friend void PrintTo(const NextPageCase& c, std::ostream* out) { *out << c.name; }
};

// Takes the list helpers from the one base and the case from the other, so the same test body runs
// once for each pair of ids.
class NextPageTest : public InstalledListTest, public ::testing::WithParamInterface<NextPageCase> {};

// The user scrolled a page down to its actions and uninstalled the plug-in: whatever page takes its place starts at
// its top, with its name. That holds as well when the plug-in that takes the place has the same id (a second folder
// declaring it), which is not the page the user scrolled.
TEST_P(NextPageTest, AfterAnUninstallTheNextPageStartsAtItsTop) {
    // The folder names always differ, even when both scripts declare the same id, so removing one
    // folder leaves the other in place.
    writePlugin("first", longPageFields(GetParam().ids[0]));
    writePlugin("second", longPageFields(GetParam().ids[1]));
    makeView();
    openInstalled();
    ASSERT_FALSE(view->plugins.empty());
    lumo::Widget* actions = driver.find("Actions  \xE2\x96\xBE");
    ASSERT_NE(actions, nullptr);
    driver.reveal(actions);
    ASSERT_NE(view->detailScroll, nullptr);
    // A page that had not been scrolled would pass the final check without showing anything.
    ASSERT_GT(view->detailScroll->scrollY, 0.0f);

    view->confirmUninstall(view->plugins[0].id);
    driver.frames(2);
    ASSERT_TRUE(driver.clickText("Uninstall"));
    // The rescan that follows the uninstall lands on the loop turns after it.
    ASSERT_TRUE(landRegistry());
    driver.frames(30);
    ASSERT_EQ(view->plugins.size(), 1u);
    ASSERT_NE(view->detailScroll, nullptr);
    // The next page is as long: a scroll kept from the last one would still show its bottom.
    EXPECT_GT(view->detailScroll->maxScroll(), 0.0f);
    // Any offset carried over from the removed page would show here, as the new page is long
    // enough to keep it.
    EXPECT_EQ(view->detailScroll->scrollY, 0.0f);
    // The first child of the detail box is the title, so its text tells whose page this is and its
    // position shows that it has not scrolled out above.
    lumo::Widget* title = view->detailBox->children.at(0).get();
    EXPECT_EQ(title->text(), view->plugins[0].name);
    EXPECT_GE(title->bounds.y, view->detailScroll->bounds.y);
}

// The case name becomes part of the test name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, NextPageTest,
                         ::testing::Values(NextPageCase{"AnotherPlugin", {"gone", "next"}},
                                           NextPageCase{"TheSameIdFromAnotherFolder", {"same", "same"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstalledListTest, UninstallRefusesEverythingButAFolderOfThePluginsFolder) {
    makeView();
    const fs::path outside = home.path() / "elsewhere" / "victim";
    fs::create_directories(outside);
    std::ofstream(outside / "plugin.lua") << "plugin = {}";
    std::ofstream(outside / "keep.txt") << "precious";

    PluginMetadata meta;
    meta.id = "victim";
    meta.name = "Victim";
    std::string error;
    // Metadata without a script path gives no folder to delete, and the refusal has to come before
    // anything is touched.
    EXPECT_FALSE(view->uninstallPlugin(meta, error));
    EXPECT_EQ(error, "Plugin has no on-disk path to uninstall.");

    meta.script_path = (outside / "plugin.lua").string();
    error.clear();
    EXPECT_FALSE(view->uninstallPlugin(meta, error));
    EXPECT_NE(error.find("not a plugin folder"), std::string::npos) << error;
    // The script's path is real and its folder exists, yet the files must survive, because the
    // folder does not lie in the plug-ins folder.
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    const std::string plugins = pluginsDir().string();
    struct RefusalCase {
        std::string folder;
        bool allowed;
    };
    // Allowed is only a direct child of the plug-ins folder once dots are resolved:
    // "/../plugins/alpha" leads back to alpha and passes, while "/alpha/.." is the plug-ins folder
    // itself and is refused, as is a folder one level deeper. No folder alpha exists here, so the
    // answer rests on the path.
    for (const auto& c : {RefusalCase{plugins + "/alpha", true}, RefusalCase{plugins + "/../plugins/alpha", true},
                          RefusalCase{plugins, false}, RefusalCase{plugins + "/alpha/nested", false},
                          RefusalCase{plugins + "/alpha/..", false}, RefusalCase{plugins + "/..", false},
                          RefusalCase{outside.string(), false}, RefusalCase{"/", false}, RefusalCase{"", false}})
        EXPECT_EQ(PluginManagerView::uninstallRefusal(c.folder, plugins).empty(), c.allowed) << c.folder;

    // A folder that cannot be removed gives the error sentence and keeps what could not be deleted.
    writePlugin("locked", "id = 'locked', name = 'Locked', version = '1'");
    const fs::path inner = pluginsDir() / "locked" / "inner";
    fs::create_directories(inner);
    std::ofstream(inner / "f") << "x";
    // The folder below the plug-in's own is locked, so the deletion starts properly and fails
    // inside. The guard undoes the lock when the test leaves this scope, before the fixture is
    // torn down.
    Undeletable guard(inner);
    // The checks above have already counted by now; skipping gives up only the part that needs the
    // lock.
    if (!guard.active) GTEST_SKIP() << "cannot make a folder undeletable here";
    meta.id = "locked";
    meta.script_path = (pluginsDir() / "locked" / "plugin.lua").string();
    error.clear();
    EXPECT_FALSE(view->uninstallPlugin(meta, error));
    EXPECT_EQ(error.rfind("Failed to delete plugin directory: ", 0), 0u) << error;
    EXPECT_TRUE(fs::exists(inner / "f"));
}

TEST_F(InstalledListTest, ActionsMenuOffersFiveItemsAndClearDataConfirms) {
    writePlugin("alpha", "id = 'alpha', name = 'Alpha', version = '1'");
    makeView();
    openInstalled();
    engine->store()->upsertSnapshot("alpha", 7, "{}");
    const std::string script = (pluginsDir() / "alpha" / "plugin.lua").string();

    view->openPluginActionsMenu(lumo::Rect{100, 50, 80, 30}, "alpha", script);
    driver.frames(2);
    lumo::Menu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->anchorX, 100);
    // The button's lower edge is at 50 + 30 = 80 and the menu hangs 4 below it, at 84. Its left
    // edge is the button's own, 100.
    EXPECT_EQ(menu->anchorY, 84);
    std::vector<std::string> items;
    for (const auto& child : menu->items->children) items.push_back(child->text());
    EXPECT_EQ(items, (std::vector<std::string>{"Edit Plugin", "Duplicate", "Open Folder", "Clear Data", "Uninstall"}));

    ASSERT_TRUE(driver.clickText("Clear Data"));
    driver.frames(20);
    EXPECT_EQ(openMenu(), nullptr);
    ASSERT_NE(driver.find("Delete stored data for \"Alpha\"?"), nullptr);
    // Clearing data leaves the files alone, so this dialog shows no folder.
    EXPECT_EQ(driver.find("Folder"), nullptr);
    ASSERT_TRUE(driver.clickText("Delete"));
    driver.frames(20);
    EXPECT_EQ(snapshotOf("alpha"), "");
    // The data is gone while the folder stays, which is what sets this action apart from an
    // uninstall.
    EXPECT_TRUE(fs::exists(pluginsDir() / "alpha"));
    EXPECT_EQ(driver.find("Delete"), nullptr);

    // A plug-in the list no longer has is named by its id; an unknown one cannot be uninstalled.
    view->confirmClearData("gone");
    driver.frames(2);
    EXPECT_NE(driver.find("Delete stored data for \"gone\"?"), nullptr);
    driver.clickText("Cancel");
    driver.frames(20);
    // Counts the layers so that the next check can show that no dialog was added, whatever it
    // would have been called.
    const size_t layers = driver.context.layers().size();
    view->confirmUninstall("gone");
    EXPECT_EQ(driver.context.layers().size(), layers);

    // Edit and Open Folder do nothing for a plug-in without a path.
    view->openPluginActionsMenu(lumo::Rect{100, 50, 80, 30}, "alpha", "");
    driver.frames(2);
    // The item is still offered with an empty path; choosing it ends without a notice and without
    // an editor.
    ASSERT_TRUE(driver.clickText("Edit Plugin"));
    driver.frames(2);
    EXPECT_TRUE(notices().empty());
    view->openContainingFolder("");
    EXPECT_TRUE(notices().empty());
}

TEST_F(InstalledListTest, EditorNoticesAndTheEditorGetsThePathAsOneArgument) {
    makeView();
    openInstalled();
    const fs::path record = home.path() / "editor-args";
    const fs::path editor = recordingEditor(record);
    // The name holds a space and a semicolon. A shell would split it and run the second half as a
    // command; handed over as one argument it is just a file name.
    const std::string file = (home.path() / "my plugin; touch pwned.lua").string();
    std::ofstream(file) << "-- script";

    settings.set("general.external_editor", editor.string());
    view->openInExternalEditor(file);
    EXPECT_EQ(notices(), (std::vector<std::string>{"Opening in editor\xE2\x80\xA6"}));
    // The editor is a process of its own, so the notice can appear before it has written down what
    // it was given.
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(20)));
    std::ifstream in(record);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One line with the whole name: the path arrived in one piece and nothing else came with it.
    EXPECT_EQ(all, file + "\n");
    // A shell would have made this file in its working folder, so both the home and the current
    // folder are checked.
    EXPECT_FALSE(fs::exists(home.path() / "pwned.lua"));
    EXPECT_FALSE(fs::exists("pwned.lua"));

    // The same view picks up the changed setting on the next call, so nothing has to be reopened
    // between these steps.
    settings.set("general.external_editor", (home.path() / "no-such-editor").string());
    view->openInExternalEditor(file);
    EXPECT_EQ(notices().back(), "Couldn't launch editor '" + (home.path() / "no-such-editor").string() + "'");

    // With no editor set, the notice tells the user where to choose one and does not name the
    // file.
    settings.set("general.external_editor", std::string());
    view->openInExternalEditor((home.path() / "missing.lua").string());
    EXPECT_EQ(notices().back(), "No editor is set up to open plugin files. Configure one in Settings.");

    // The notice uses the name passed in; this test has written no plug-in called alpha.
    view->reloadPlugin("alpha", "Alpha");
    EXPECT_EQ(notices().back(), "Reloaded Alpha");
}

} // namespace
} // namespace ovrin
