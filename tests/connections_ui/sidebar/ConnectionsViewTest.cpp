/*
 * Drives the connections sidebar as a user would: it builds the view over a real database, clicks,
 * types and opens menus through a UI driver, and checks the widgets, the stored rows and the
 * events published on the bus. Changes reach the tree in two steps: something marks the view as
 * out of date, and a later update rebuilds the rows. The tests therefore run frames between an
 * action and its check, and look a row up again after a rebuild. Time counts as well, since two
 * quick clicks on a row make a double click.
 */
#include "connections_ui/sidebar/ConnectionsView.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "connections_ui/sidebar/ConnRow.h"
#include "lumo/controls/MenuItem.h"
#include "lumo/controls/Overlay.h"
#include "lumo/text/TextField.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>

namespace ovrin {
namespace {

// The view works on the database, bus, command registry and password store declared above it here,
// so it is declared after them and destroyed before them.
class ConnectionsViewTest : public ::testing::Test {
protected:
    // Records what the view asks the rest of the program to do. Connect and SFTP requests share
    // one log, so their order can be checked too.
    void SetUp() override {
        bus.subscribe<Events::ConnectRequest>([this](const Events::ConnectRequest& e) { log.push_back("ssh " + std::to_string(e.profileId)); });
        bus.subscribe<Events::ConnectSftpRequest>([this](const Events::ConnectSftpRequest& e) { log.push_back("sftp " + std::to_string(e.profileId)); });
        bus.subscribe<Events::RunCommandRequest>([this](const Events::RunCommandRequest& e) { runs.push_back(e); });
        bus.subscribe<Events::BroadcastGroupRequest>([this](const Events::BroadcastGroupRequest& e) { broadcast = e.profileIds; });
        bus.subscribe<Events::ConnectionProfileChanged>([this](const Events::ConnectionProfileChanged& e) { changed.push_back(e.profileId); });
    }
    // Needs the database rows and commands of a test in place first, as the view reads them while
    // it is built. The view's editor is added to the host on its own, apart from the sidebar's
    // content. It can be called again once the old view has been reset.
    void show() {
        view = std::make_unique<ConnectionsView>(db, bus, commands, &store);
        ui.context.setRoot(view->buildContent(ui.context));
        ui.host.add(view->editor());
        frame();
    }
    // Updates the view before each drawn frame, which is when a pending rebuild happens. Tests
    // that only have to let time pass call ui.frames() directly.
    void frame(int n = 1) {
        for (int i = 0; i < n; ++i) {
            view->update(ui.context);
            ui.frames(1);
        }
    }
    int group(const std::string& name) {
        ConnectionGroup g;
        g.name = name;
        g.color = "#224466";
        return db.createGroup(g);
    }
    int profile(const std::string& name, std::optional<int> groupId = std::nullopt) {
        ConnectionProfile p;
        p.name = name;
        // The host follows from the name: "a" gives "a.lan". Tests rely on this when they build
        // password keys or filter.
        p.hostname = name + ".lan";
        p.username = "ops";
        p.groupId = groupId;
        return db.createProfile(p);
    }
    // Gives null when the tree has no such row, which is how tests check that a row is hidden or
    // collapsed. Group headers are found by their names in the same way.
    ConnRow* row(const std::string& name) {
        return dynamic_cast<ConnRow*>(ui.findWhere([&](lumo::Widget* w) {
            auto* r = dynamic_cast<ConnRow*>(w);
            return r && r->name == name;
        }));
    }
    lumo::Widget* searchField() {
        return ui.findWhere([](lumo::Widget* w) {
            auto* f = dynamic_cast<lumo::TextField*>(w);
            return f && f->placeholder == "Search connections...";
        });
    }
    // Reads the topmost layer only, from top to bottom, so a picker opened from a menu is listed
    // without the menu's own entries. With no layer open the list is empty.
    std::vector<std::string> menuLabels() {
        std::vector<std::string> out;
        auto& layers = ui.context.layers();
        if (layers.empty()) return out;
        std::function<void(lumo::Widget*)> walk = [&](lumo::Widget* w) {
            if (auto* m = dynamic_cast<lumo::MenuItem*>(w)) out.push_back(m->label);
            for (auto& c : w->children) walk(c.get());
        };
        walk(layers.back().get());
        return out;
    }

    test::TempDir dir;
    ConnectionDb db{(dir / "connections.db").string()};
    EventBus bus;
    CommandRegistry commands;
    InMemoryCredentialStore store;
    test::UiDriver ui;
    std::unique_ptr<ConnectionsView> view;
    std::vector<std::string> log;
    std::vector<Events::RunCommandRequest> runs;
    std::vector<int32_t> broadcast;
    std::vector<int32_t> changed;
};

TEST_F(ConnectionsViewTest, EmptyStatesHideGroups) {
    group("only");
    show();
    EXPECT_TRUE(ui.find("No connections yet."));
    EXPECT_TRUE(ui.find("Click '+ Connection' to add one."));
    // A group alone does not count as a connection, so the hint is shown in place of its header.
    EXPECT_FALSE(row("only"));
    // The filter matches the group's name, yet the tree still reports no match, because no
    // connection is behind it.
    ui.type(searchField(), "only");  // the empty search field
    frame();
    EXPECT_TRUE(ui.find("No matching connections."));
    EXPECT_FALSE(ui.find("Click '+ Connection' to add one."));
}

TEST_F(ConnectionsViewTest, RowsShowWhatTheProfileHolds) {
    const int g = group("prod");
    ConnectionProfile p;
    p.name = "db";
    p.hostname = "db.lan";
    p.username = "ops";
    p.port = 2222;
    p.authMethod = "agent";
    p.jumpHostRaw = "me@bastion";
    p.groupId = g;
    db.createProfile(p);
    S3ConnectionDef c;
    c.name = "bucket";
    c.endpointUrl = "https://minio.lan:9000/x?y";
    c.region = "eu";
    db.createS3Connection(c);
    show();
    ConnRow* header = row("prod");
    ASSERT_TRUE(header);
    // The bucket has no group, so it does not add to the header's count.
    EXPECT_EQ(header->count, 1);
    ConnRow* r = row("db");
    ASSERT_TRUE(r);
    // The row itself only says that there is a jump host; its name, the port and the login method
    // are left to the tooltip.
    EXPECT_EQ(r->subtitle, "ops@db.lan  \u2192 via jump host");
    EXPECT_EQ(r->tooltip, "ops@db.lan:2222  \u00B7  Agent  \u00B7  via me@bastion");
    // Members of a group are indented.
    EXPECT_EQ(r->marginLeft, 16);
    ConnRow* s3 = row("bucket");
    ASSERT_TRUE(s3);
    // The scheme, path and query are cut from the endpoint for the row, while the tooltip keeps
    // the address whole.
    EXPECT_EQ(s3->subtitle, "minio.lan:9000");
    EXPECT_EQ(s3->tooltip, "https://minio.lan:9000/x?y  \u00B7  eu");
    EXPECT_TRUE(ui.drawn("prod (1)"));
}

TEST_F(ConnectionsViewTest, GroupCollapseSurvivesFilterAndRebuild) {
    const int g = group("prod");
    profile("web", g);
    profile("db", g);
    show();
    ui.click(row("prod"));
    frame();
    EXPECT_FALSE(row("web"));
    EXPECT_FALSE(row("prod")->expanded);
    // Only web contains a "w"; db, its host db.lan and the group name prod do not.
    ui.type(searchField(), "w");
    frame();
    ASSERT_TRUE(row("prod"));
    EXPECT_EQ(row("prod")->count, 1) << "the filter applies";
    EXPECT_FALSE(row("web")) << "still collapsed under a filter";
    view->onActivated();
    // Builds all widgets anew from the same view. The group stays collapsed, so that state has to
    // live in the view and not in its rows.
    ui.context.setRoot(view->buildContent(ui.context));
    frame();
    EXPECT_FALSE(row("web"));
    ui.click(row("prod"));
    frame();
    EXPECT_TRUE(row("web"));
}

TEST_F(ConnectionsViewTest, ToolbarShowsOnlyButtonsWhoseCommandsExist) {
    auto hasButton = [&](const char* tip) {
        // The buttons are recognised by their tooltips.
        return ui.findWhere([&](lumo::Widget* w) { return w->tooltip == tip; }) != nullptr;
    };
    show();
    EXPECT_FALSE(hasButton("Quick Connect"));
    EXPECT_FALSE(hasButton("Snippets"));
    EXPECT_TRUE(hasButton("New Connection"));

    // Hides the fixture's member of the same name and counts how often the command ran.
    int runs = 0;
    Command quick;
    quick.id = "app.quick_connect";
    quick.action = [&] { ++runs; };
    commands.registerCommand(quick);
    // The widgets of the first view go before the view itself, so none is left behind that could
    // call into it. The toolbar picks its buttons while it is built, so a second view is needed to
    // see the new command.
    ui.context.setRoot(nullptr);
    view.reset();
    show();
    ASSERT_TRUE(hasButton("Quick Connect"));
    ui.click(ui.findWhere([&](lumo::Widget* w) { return w->tooltip == "Quick Connect"; }));
    EXPECT_EQ(runs, 1);
}

TEST_F(ConnectionsViewTest, DoubleClickConnectsOnceAndFirstClickSelects) {
    const int id = profile("web");
    show();
    ConnRow* r = row("web");
    ui.click(r);
    EXPECT_TRUE(r->selected);
    EXPECT_TRUE(log.empty());
    // No frames pass since the first click, so the two count as a double click. It must ask for
    // one connection, not one for each click.
    ui.click(r);
    EXPECT_EQ(log, std::vector<std::string>{"ssh " + std::to_string(id)});
    ui.frames(30);  // half a second of frames: a third click is a fresh single click
    ui.click(r);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ConnectionsViewTest, ShiftClickSelectsAcrossGroups) {
    const int g = group("g");
    const int a = profile("a", g);
    const int b = profile("b", g);
    const int c = profile("c");
    show();
    // A plain click sets the anchor for the range. Grouped rows come before ungrouped ones, so the
    // tree order is a, b, c and the range takes in b.
    ui.click(row("a"));
    ui.frames(30);
    ui.click(row("c"), 0, false, true);
    EXPECT_EQ(view->selection().selectedProfileIds(), (std::vector<int32_t>{a, b, c}));
    EXPECT_TRUE(row("b")->selected);
}

// A right-click inside a selection of several keeps them all and the menu acts on all; one on a row outside it
// makes that row the selection, so the highlight shows what the menu acts on.
TEST_F(ConnectionsViewTest, ProfileMenuTargetsTheSelectionOnlyWhenTheClickedRowIsInIt) {
    const int a = profile("a");
    const int b = profile("b");
    const int c = profile("c");
    const int d = profile("d");
    show();
    ui.click(row("a"));
    ui.click(row("b"), 0, true);
    ui.click(row("c"), 0, true);
    // Button 1 is the right button. The row lies inside the selection, so the menu's labels and
    // actions cover all three.
    ui.click(row("b"), 1);
    EXPECT_EQ(view->selection().refs().size(), 3u) << "a right press inside the selection keeps it";
    auto labels = menuLabels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Run Command on 3 Selected…"), labels.end());
    ASSERT_TRUE(ui.clickText("Add 3 Selected to Broadcast Group"));
    EXPECT_EQ(broadcast, (std::vector<int32_t>{a, b, c}));
    // Time for the menu to go away before the next right click.
    ui.frames(30);

    ui.click(row("d"), 1);
    EXPECT_EQ(view->selection().selectedProfileIds(), std::vector<int32_t>{d}) << "the clicked row is selected";
    EXPECT_TRUE(row("d")->selected);
    EXPECT_FALSE(row("a")->selected);
    labels = menuLabels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Run Command…"), labels.end());
    ASSERT_TRUE(ui.clickText("Add to Broadcast Group"));
    EXPECT_EQ(broadcast, std::vector<int32_t>{d});
    ui.frames(30);

    // A single target again, since b is outside the selection of d. The action publishes two
    // requests, the SSH one first.
    ui.click(row("b"), 1);
    ASSERT_TRUE(ui.clickText("Connect + SFTP"));
    EXPECT_EQ(log, (std::vector<std::string>{"ssh " + std::to_string(b), "sftp " + std::to_string(b)}));
}

// The dot of a profile with a connected session is lit, and goes out when the session ends; the rows are not
// rebuilt for it.
TEST_F(ConnectionsViewTest, TheDotOfAConnectedProfileIsLit) {
    const int web = profile("web");
    profile("db");
    std::set<int32_t> connected;
    show();
    // The view keeps the function and asks it again on each update, so changing the set is enough
    // and no event has to be published.
    view->setConnectedProfiles([&] { return connected; });
    ConnRow* webRow = row("web");
    frame();
    EXPECT_FALSE(webRow->connected);
    connected = {web};
    frame();
    // The same pointer shows that the row was changed in place. A rebuild would also have left
    // webRow dangling.
    ASSERT_EQ(row("web"), webRow) << "no rebuild";
    EXPECT_TRUE(webRow->connected);
    EXPECT_FALSE(row("db")->connected);
    connected.clear();
    frame();
    EXPECT_FALSE(webRow->connected);
}

TEST_F(ConnectionsViewTest, RebuildWaitsWhileAMenuIsOpen) {
    profile("a");
    show();
    ConnRow* before = row("a");
    ui.click(before, 1);
    // Stored past the view, so it can appear only through the rebuild that the next line asks for.
    profile("b");
    view->onImportDone();  // marks dirty
    frame();
    EXPECT_EQ(row("a"), before) << "rows behind the menu stay alive";
    ui.key(lumo::KeyEscape);
    // Long enough for the menu to close. The rebuild was put off, not dropped, so b shows without
    // a further request.
    frame(40);
    EXPECT_TRUE(row("b"));
}

TEST_F(ConnectionsViewTest, DeletingASelectedProfileAsksAndDropsItFromTheSelection) {
    const int id = profile("a");
    // The key is made of the id and the host, for example "connection:1:a.lan" for id 1.
    store.store("connection:" + std::to_string(id) + ":a.lan", "pw");
    show();
    ui.click(row("a"));
    ui.click(row("a"), 1);
    ui.frames(30);
    // This is the menu's entry. It only opens the question; the second "Delete" further down is
    // the button that confirms.
    ASSERT_TRUE(ui.clickText("Delete"));
    ui.frames(30);
    EXPECT_TRUE(ui.find("Delete connection \"a\"?"));
    // That sentence belongs to the question for groups and must not show for a profile.
    EXPECT_FALSE(ui.find("Connections in this group will become ungrouped."));
    ASSERT_TRUE(ui.clickText("Delete"));
    frame(30);
    EXPECT_FALSE(db.getProfile(id));
    // An id left in the selection would make later menu actions work on a profile that no longer
    // exists.
    EXPECT_TRUE(view->selection().refs().empty());
    EXPECT_TRUE(store.load("connection:" + std::to_string(id) + ":a.lan")) << "the password entry stays";
    EXPECT_FALSE(row("a"));
}

TEST_F(ConnectionsViewTest, EditingAGroupKeepsItsParentAndPlace) {
    const int parent = group("parent");
    ConnectionGroup child;
    child.name = "child";
    child.color = "#010203";
    // The form is used to change the name alone, so the parent and the colour have to be carried
    // over from the stored group when it is saved.
    child.parentId = parent;
    const int id = db.createGroup(child);
    profile("p", id);
    show();
    ui.click(row("child"), 1);
    ui.frames(30);
    ASSERT_TRUE(ui.clickText("Edit"));
    ui.frames(30);
    EXPECT_TRUE(ui.find("Edit Group"));
    // The tree has a row with the same text, so the cast checks that the lookup found the dialog's
    // field.
    auto* name = dynamic_cast<lumo::TextField*>(ui.find("child"));
    ASSERT_TRUE(name);
    // Typing adds to the text already there, which gives "child-renamed".
    ui.type(name, "-renamed");
    ASSERT_TRUE(ui.clickText("Save"));
    frame(30);
    ConnectionGroup stored;
    for (const auto& g : db.allGroups()) {
        if (g.id == id) stored = g;
    }
    EXPECT_EQ(stored.name, "child-renamed");
    EXPECT_EQ(stored.parentId, parent);
    EXPECT_EQ(stored.color, "#010203");
}

// Saving with no colour chosen must still store a usable one, because the group is drawn with what
// the database holds.
TEST_F(ConnectionsViewTest, NewGroupWithoutAColourIsGrey) {
    show();
    commands.execute("connections.newGroup");
    ui.frames(30);
    ui.type(ui.findWhere([](lumo::Widget* w) {
        auto* f = dynamic_cast<lumo::TextField*>(w);
        return f && f->placeholder == "Group name";
    }), "ops");
    ASSERT_TRUE(ui.clickText("Save"));
    ASSERT_EQ(db.allGroups().size(), 1u);
    EXPECT_EQ(db.allGroups()[0].color, "#808080");
}

TEST_F(ConnectionsViewTest, RunCommandSendsEveryIdButListsOnlyTheLiving) {
    const int a = profile("a");
    ConnectionProfile unnamed;
    // Without a name, the dialog falls back to the host.
    unnamed.hostname = "bare.lan";
    const int b = db.createProfile(unnamed);
    show();
    // No profile has the id 999. It is left out of the names shown but stays in the request, so
    // whoever handles the event has to cope with ids that are gone.
    view->openRunCommandDialog({a, b, 999});
    ui.frames(30);
    EXPECT_TRUE(ui.find("On: a, bare.lan"));
    ui.type(ui.context.focused(), "uptime");  // focus moved to the command field
    ASSERT_TRUE(ui.clickText("Execute"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].profileIds, (std::vector<int32_t>{a, b, 999}));
    EXPECT_EQ(runs[0].command, "uptime");
}

TEST_F(ConnectionsViewTest, ObjectStorageGroupPickerAndChangesEvent) {
    const int g1 = group("one");
    group("one");  // same name, its own target
    S3ConnectionDef c;
    c.name = "bucket";
    c.endpointUrl = "https://s3";
    c.groupId = g1;
    const int id = db.createS3Connection(c);
    show();
    ui.click(row("bucket"));
    ui.click(row("bucket"), 1);
    auto labels = menuLabels();
    EXPECT_EQ(labels, (std::vector<std::string>{"Open", "Duplicate", "Move to Group\u2026", "Delete"}));
    ASSERT_TRUE(ui.clickText("Move to Group\u2026"));
    // The bucket's own group is left out of the targets. It is told apart by id, so the other
    // group named "one" is still offered.
    EXPECT_EQ(menuLabels(), (std::vector<std::string>{"No Group", "one"}));
    ASSERT_TRUE(ui.clickText("No Group"));
    frame(30);
    EXPECT_EQ(db.getS3Connection(id)->groupId, 0);
    EXPECT_EQ(view->model().visibleS3().size(), 1u);

    // Deleted past the view. The event is what makes it read the database again and drop the
    // selected row that no longer exists.
    db.deleteS3Connection(id);
    bus.publish(Events::S3ConnectionsChanged{});
    frame();
    EXPECT_FALSE(row("bucket"));
    EXPECT_TRUE(view->selection().refs().empty());
}

// A profile another part of the program saved (quick connect's "Save as connection profile") shows at once; one
// another part changed (a password prompt's "Save this password" makes it log in with the password) is what its
// row, and so "Edit", holds from then on.
TEST_F(ConnectionsViewTest, AProfileSavedOrChangedElsewhereIsShownAsStored) {
    show();
    EXPECT_TRUE(ui.find("No connections yet."));
    const int id = profile("saved-by-quick-connect");
    bus.publish(Events::ConnectionProfileChanged{id, ""});
    frame();
    EXPECT_TRUE(row("saved-by-quick-connect"));
    EXPECT_FALSE(ui.find("No connections yet."));

    // Stands in for another part of the program: it reads the stored profile, changes it and
    // publishes the same event as for a new one.
    ConnectionProfile stored = *db.getProfile(id);
    stored.authMethod = "password";
    stored.credentialRef = "connection:" + std::to_string(id) + ":" + stored.hostname;
    db.updateProfile(stored);
    bus.publish(Events::ConnectionProfileChanged{id, ""});
    frame();
    ASSERT_TRUE(row("saved-by-quick-connect"));
    const auto shown = view->findProfile(id);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->authMethod, "password");
    EXPECT_EQ(shown->credentialRef, stored.credentialRef);
}

// Enter in the search field connects to the first connection the tree shows for the filter, before the tree has
// been rebuilt for it; with nothing typed, or nothing matching, Enter connects to nothing.
TEST_F(ConnectionsViewTest, EnterInTheSearchConnectsToTheFirstMatch) {
    const int closed = group("closed");
    const int g = group("prod");
    profile("web-old", closed);
    const int inGroup = profile("web-db", g);
    profile("web-front");
    show();
    // Collapses the group. Its web-old matches the filter below and comes first in the tree, but a
    // hidden row must not be the one that connects.
    ui.click(row("closed"));
    frame();
    // Typing an empty text only puts the focus in the field, so that Enter reaches it.
    ui.type(searchField(), "");
    ui.key(lumo::KeyEnter);
    EXPECT_TRUE(log.empty()) << "nothing typed yet";
    ui.type(searchField(), "web");
    // No frame runs between the typing and Enter, so the match has to come from the text in the
    // field and not from the rows on screen.
    ui.key(lumo::KeyEnter);
    EXPECT_EQ(log, std::vector<std::string>{"ssh " + std::to_string(inGroup)}) << "the collapsed group's is not shown";
    ui.type(searchField(), "zzz");
    ui.key(lumo::KeyEnter);
    // Still the one request from before: without a match, Enter does not fall back to an earlier
    // result.
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ConnectionsViewTest, SearchCommandShowsThePaneAndFocusesAnEmptyField) {
    profile("a");
    show();
    int shown = 0;
    view->requestShow = [&] { ++shown; };
    // Leaves a filter that hides everything, so the row found at the end proves that the command
    // cleared the filter and not just the text.
    ui.type(searchField(), "zzz");
    frame();
    commands.execute("connections.search");
    frame();
    EXPECT_EQ(shown, 1);
    auto* field = dynamic_cast<lumo::TextField*>(ui.context.focused());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->value(), "");
    EXPECT_TRUE(row("a"));
}

} // namespace
} // namespace ovrin

namespace ovrin {
namespace {

// Four imports cover the order of the choices: a config file in the home directory is taken
// without asking, else the file picker decides, and an empty pick does nothing.
TEST_F(ConnectionsViewTest, SshConfigImportTakesTheHomeFileElseAsks) {
    test::TempDir home;
    const char* oldHome = std::getenv("HOME");
    // Copied before HOME is changed, since the pointer from getenv may not survive a setenv. It is
    // put back at the end for the tests that follow.
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("OVRIN_UITEST", "", 1);
    ::setenv("OVRIN_UITEST_PICK_FILES", "/picked/config", 1);
    show();
    std::vector<std::string> opened;
    // Only the first hook, the one for this import, is filled in; it records the path it is given.
    view->setImportHooks({[&](const std::string& p) { opened.push_back(p); }, {}, {}, {}});
    // There is no .ssh/config yet, so the path comes from the picker, which answers with the value
    // set above.
    commands.execute("connections.importSshConfig");
    std::filesystem::create_directories(home / ".ssh");
    test::writeFile(home / ".ssh/config", "Host x\n");
    // The home file exists now and wins, although the picker would still answer.
    commands.execute("connections.importSshConfig");
    ::unsetenv("OVRIN_UITEST_PICK_FILES");
    commands.execute("connections.importSshConfig");
    std::filesystem::remove(home / ".ssh/config");
    commands.execute("connections.importSshConfig");  // nothing found, nothing picked: no import
    ::unsetenv("OVRIN_UITEST");
    ::setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(opened, (std::vector<std::string>{"/picked/config", (home / ".ssh/config").string(),
                                                (home / ".ssh/config").string()}));
}

TEST_F(ConnectionsViewTest, PellixNoticeListsTheConnectionsWithoutKeys) {
    show();
    view->onPellixImported({2, {}});
    // The notice is about missing keys, so the number of imported connections alone does not open
    // it.
    EXPECT_TRUE(ui.context.layers().empty()) << "every key saved: no notice";
    view->onPellixImported({2, {"one", "two"}});
    ui.frames(30);
    EXPECT_TRUE(ui.find("These connections were imported, but their access keys or secret keys could not be read or "
                        "saved:"));
    // The names are joined into one text, each on its own line.
    EXPECT_TRUE(ui.find("one\ntwo"));
}

} // namespace
} // namespace ovrin
