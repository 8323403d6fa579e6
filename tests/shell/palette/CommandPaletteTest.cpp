// The palette over a real connections file and a registry of plain commands, driven as a keyboard user would:
// opening, typing, arrows, Return and clicks through the toolkit.
#include "shell/palette/CommandPalette.h"
#include "shell/palette/PaletteField.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "connections/ConnectionDb.h"
#include "lumo/Box.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Overlay.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ovrin {
namespace {

// Drives a real palette with key presses, typed text and clicks, and compares the entries it lists
// and the effects it has with expected ones. SetUp hosts the palette, subscribes recorders to the
// bus and registers a few commands, which by default append their id to a shared vector when run.
// A test may then add profiles or commands before it opens the palette, because the list is read
// at that point. Order matters throughout: a query narrows the entries, the selection indexes
// them, and Return acts on the selected one.
class CommandPaletteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui.context.setRoot(lumo::makeBox());
        ui.host.add(palette);
        bus.subscribe<Events::ConnectRequest>([this](const Events::ConnectRequest& e) { connects.push_back(e.profileId); });
        bus.subscribe<Events::ConnectSftpRequest>(
            [this](const Events::ConnectSftpRequest& e) { sftpOpens.push_back(e.profileId); });
        // Registered with listed false, so it is absent from the id lists the tests expect,
        // although it stands in the registry like the others.
        add("app.command_palette", "Command Palette", "", [this] { palette.open(); }, false);
        add("view.beta", "Beta View", "Shows beta");
        // The "%" in this description is what the percent test finds; no other command registered
        // here contains one.
        add("view.alpha", "Alpha View", "Shows alpha at 100% size");
        add("tab.close", "Close Tab", "Closes the tab");
    }
    // An empty action becomes one that records the id in ran, so a test passes its own only when
    // running the command must do something else.
    void add(const std::string& id, const std::string& title, const std::string& description,
             std::function<void()> action = {}, bool listed = true) {
        Command c;
        c.id = id;
        c.category = "Test";
        c.title = title;
        c.description = description;
        c.showInPalette = listed;
        // The id is captured by value: the command is kept in the registry after this call, when
        // the reference parameter may no longer be valid.
        c.action = action ? std::move(action) : [this, id] { ran.push_back(id); };
        registry.registerCommand(std::move(c));
    }
    int saveProfile(const std::string& name, const std::string& host) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = host;
        p.username = "ops";
        p.port = 2200;
        return db.createProfile(p);
    }
    void openPalette() {
        palette.open();
        ui.frames(2);
    }
    void type(const std::string& text) { ui.typeText(text); }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& e : palette.entries()) out.push_back(e.id);
        return out;
    }
    // Opens the palette, moves down to the command and presses Return.
    void runFromPalette(const std::string& id) {
        // The selection starts at row 0, so one Down per entry before the wanted one lands on it:
        // for index 2, two presses. A failed ASSERT leaves only this helper, and the calling test
        // goes on to its next line.
        openPalette();
        const auto list = ids();
        const auto at = std::find(list.begin(), list.end(), id);
        ASSERT_NE(at, list.end()) << id;
        for (auto i = list.begin(); i != at; ++i) ui.key(lumo::KeyDown);
        ui.key(lumo::KeyEnter);
        ui.frames(60);
    }
    // Counts texts equal to the whole string, so a category tag such as "[Connections]" is counted
    // once for each row that draws it.
    size_t drawnCount(const std::string& text) const {
        return static_cast<size_t>(std::count(ui.renderer.texts.begin(), ui.renderer.texts.end(), text));
    }

    // Members are built in this order and destroyed in reverse. The directory must exist before
    // the database opens a file in it and must outlast it, and the registry, database and bus must
    // be there before the palette that is given them.
    test::TempDir dir{"ovrin-palette"};
    ConnectionDb db{(dir / "connections.db").string()};
    CommandRegistry registry;
    EventBus bus;
    CommandPalette palette{registry, db, bus};
    test::UiDriver ui;
    std::vector<std::string> ran;
    std::vector<int> connects;
    std::vector<int> sftpOpens;
};

// Commands are sorted by title, not by id or registration: Alpha View, Beta View, Close Tab. By
// id, "tab.close" would come first. The saved profile stays out, although its name would match a
// command-like word, because the query is empty.
TEST_F(CommandPaletteTest, EmptyQueryListsListedCommandsByTitleAndNoConnections) {
    saveProfile("alpha-box", "10.0.0.1");
    openPalette();
    EXPECT_EQ(ids(), (std::vector<std::string>{"view.alpha", "view.beta", "tab.close"}));
    EXPECT_TRUE(ui.drawn("Alpha View"));
    EXPECT_EQ(drawnCount("[Connections]"), 0u);
    // The field has the focus straight after opening, without a click; the typing in the other
    // tests depends on that.
    auto* field = ui.findWhere([](lumo::Widget* w) { return dynamic_cast<PaletteField*>(w) != nullptr; });
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(ui.context.focused(), field);
}

// No profile contains a "%", yet all three are listed, while commands must really contain it. That
// gives 1 command plus 3 profiles, 4 entries, with the command first.
TEST_F(CommandPaletteTest, PercentListsEveryProfileAndOnlyCommandsContainingIt) {
    const int a = saveProfile("web", "web.lan");
    saveProfile("db", "db.lan");
    saveProfile("cache", "cache.lan");
    openPalette();
    type("%");
    ASSERT_EQ(palette.entries().size(), 4u);
    EXPECT_EQ(palette.entries()[0].id, "view.alpha");
    EXPECT_EQ(drawnCount("[Connections]"), 3u);
    EXPECT_TRUE(ui.drawn("\u2014 ops@web.lan:2200"));

    // Without the Backspace the query would become "%web" instead of "web".
    ui.key(lumo::KeyBackspace);
    type("web");
    ASSERT_EQ(palette.entries().size(), 1u);
    ui.key(lumo::KeyEnter);
    EXPECT_EQ(connects, std::vector<int>{a});
    // The qualified name reaches the base class's open flag, which the palette's own open()
    // function hides.
    EXPECT_FALSE(palette.lumo::LumoHost::open);
}

// A repeated run moves a command to the front instead of adding it again: three runs leave two
// recent entries, and "view.alpha", which has not run, follows them.
TEST_F(CommandPaletteTest, RunCommandsComeFirstOnceEachNewestFirst) {
    runFromPalette("tab.close");
    runFromPalette("view.beta");
    runFromPalette("tab.close");
    EXPECT_EQ(ran, (std::vector<std::string>{"tab.close", "view.beta", "tab.close"}));
    openPalette();
    EXPECT_EQ(ids(), (std::vector<std::string>{"tab.close", "view.beta", "view.alpha"}));
}

// Eleven runs overflow the ten remembered, so "extra.0" drops out and "extra.1" is the oldest
// kept. Only the newest five lead the list; the rest go back to title order, which starts with
// "view.alpha". The total is 11 added plus 3 listed from SetUp, 14.
TEST_F(CommandPaletteTest, RecentListKeepsTenAndShowsFive) {
    for (int i = 0; i < 11; ++i) add("extra." + std::to_string(i), "Extra " + std::string(1, char('a' + i)), "");
    for (int i = 0; i < 11; ++i) runFromPalette("extra." + std::to_string(i));
    ASSERT_EQ(palette.recent().size(), 10u);
    EXPECT_EQ(palette.recent().front(), "extra.10");
    EXPECT_EQ(palette.recent().back(), "extra.1");
    openPalette();
    const auto list = ids();
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 6),
              (std::vector<std::string>{"extra.10", "extra.9", "extra.8", "extra.7", "extra.6", "view.alpha"}));
    EXPECT_EQ(list.size(), 14u) << "every command once";
}

TEST_F(CommandPaletteTest, ArrowsStopAtTheEndsAndADisabledCommandKeepsThePaletteOpen) {
    // Built by hand because add() has no way to set enabled. Its title sorts last, which puts it
    // at index 3 of the four entries.
    Command off;
    off.id = "view.off";
    off.title = "Zulu Off";
    off.action = [this] { ran.push_back("view.off"); };
    off.enabled = [] { return false; };
    registry.registerCommand(std::move(off));
    openPalette();
    ui.key(lumo::KeyUp);
    EXPECT_EQ(palette.selected(), 0);
    // Six presses are more than the four rows need, so the selection must stop at 3 rather than
    // wrap round to 0.
    for (int i = 0; i < 6; ++i) ui.key(lumo::KeyDown);
    EXPECT_EQ(palette.selected(), 3);
    EXPECT_FALSE(palette.entries()[3].enabled);
    ui.key(lumo::KeyEnter);
    ui.frames(30);
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(palette.lumo::LumoHost::open);
    EXPECT_NE(palette.hostOverlay, nullptr);

    type("nothing like this");
    EXPECT_TRUE(palette.entries().empty());
    EXPECT_TRUE(ui.drawn("No matching commands or connections"));
    // With no entries there is nothing to move to or run: the selection stays at 0 and Return
    // neither fails nor closes the palette.
    ui.key(lumo::KeyDown);
    ui.key(lumo::KeyEnter);
    EXPECT_EQ(palette.selected(), 0);
    EXPECT_TRUE(palette.lumo::LumoHost::open);
}

TEST_F(CommandPaletteTest, ClickingARowRunsItAndTheDialogFades) {
    openPalette();
    ASSERT_TRUE(ui.clickText("Close Tab"));
    // Checked before any further frame: the click runs the command at once, and only the layer's
    // removal waits for the fade.
    EXPECT_EQ(ran, std::vector<std::string>{"tab.close"});
    ui.frames(120);
    EXPECT_TRUE(ui.context.layers().empty());
}

// A command that opens the palette again ends with the palette open on a fresh query, in the same layer.
TEST_F(CommandPaletteTest, ACommandThatReopensThePaletteLeavesItOpen) {
    add("app.again", "Again", "", [this] { palette.open(); });
    openPalette();
    type("Again");
    ASSERT_EQ(ids(), std::vector<std::string>{"app.again"});
    ui.key(lumo::KeyEnter);
    // Enough frames for a close begun by Return to show its effect, so the checks below see the
    // lasting state and not a moment in between.
    ui.frames(60);
    EXPECT_TRUE(palette.lumo::LumoHost::open);
    ASSERT_NE(palette.hostOverlay, nullptr);
    EXPECT_FALSE(palette.hostOverlay->isClosed());
    EXPECT_EQ(palette.query(), "");
    EXPECT_EQ(palette.entries().front().id, "app.again");
}

TEST_F(CommandPaletteTest, TheSftpPickerListsOnlyProfilesAndOpensAnSftpTab) {
    const int web = saveProfile("web", "web.lan");
    const int db1 = saveProfile("db", "db.lan");
    palette.openSftpPicker();
    ui.frames(2);
    // Picker entries carry the profile's id as decimal text. They are listed with an empty query,
    // unlike in the plain palette, where connections wait for a typed one.
    EXPECT_EQ(ids(), (std::vector<std::string>{std::to_string(web), std::to_string(db1)}));
    EXPECT_EQ(drawnCount("[New SFTP Tab]"), 2u);
    type("db");
    ASSERT_EQ(ids(), std::vector<std::string>{std::to_string(db1)});
    ui.key(lumo::KeyEnter);
    EXPECT_EQ(sftpOpens, std::vector<int>{db1});
    EXPECT_TRUE(connects.empty());
    EXPECT_FALSE(palette.lumo::LumoHost::open);

    // Opening plainly must reset the picking mode. "view.alpha" leads again because choosing a
    // profile is not a command run and leaves the recent list empty.
    openPalette();
    EXPECT_FALSE(palette.pickingSftpTarget()) << "the next plain open lists commands again";
    EXPECT_EQ(ids().front(), "view.alpha");
}

TEST_F(CommandPaletteTest, ObjectStorageConnectionsFollowProfilesAndOpenABrowser) {
    std::vector<int> s3Opens;
    bus.subscribe<Events::ConnectS3Request>([&s3Opens](const Events::ConnectS3Request& e) { s3Opens.push_back(e.connectionId); });
    saveProfile("media-box", "10.0.0.9");
    S3ConnectionDef byBucket;
    byBucket.name = "Archive";
    byBucket.endpointUrl = "https://s3.example.net:8443/";
    byBucket.defaultBucket = "MEDIA-2024";
    const int archive = db.createS3Connection(byBucket);
    S3ConnectionDef other;
    other.name = "Logs";
    other.endpointUrl = "https://logs.example.net";
    db.createS3Connection(other);

    openPalette();
    EXPECT_EQ(drawnCount("[Object Storage]"), 0u) << "no connections while the query is empty";
    // Matching ignores case: "Media" finds the profile by its name "media-box" and the storage
    // connection only by its default bucket "MEDIA-2024". "Logs" matches in no field.
    type("Media");
    ASSERT_EQ(palette.entries().size(), 2u);
    EXPECT_EQ(palette.entries()[0].kind, PaletteEntry::Kind::Profile);
    const PaletteEntry& entry = palette.entries()[1];
    EXPECT_EQ(entry.kind, PaletteEntry::Kind::ObjectStorage);
    EXPECT_EQ(entry.id, std::to_string(archive));
    EXPECT_EQ(entry.title, "Archive");
    // The description is the endpoint without its scheme and trailing slash; the port stays.
    EXPECT_EQ(entry.description, "s3.example.net:8443");
    EXPECT_EQ(entry.category, "Object Storage");

    ui.key(lumo::KeyDown);
    ui.key(lumo::KeyEnter);
    EXPECT_EQ(s3Opens, std::vector<int>{archive});
    EXPECT_TRUE(connects.empty());
    EXPECT_FALSE(palette.lumo::LumoHost::open);
}

TEST_F(CommandPaletteTest, LongQueryIsMatchedOnItsFirst255Bytes) {
    // "Shows beta" is 10 bytes, so the tail is 245 and the description exactly 255. Of the 259
    // bytes typed, the four "y" are dropped; had they counted, nothing would match. "view.beta"
    // stays out because its description ends after the first 10.
    const std::string tail(255 - std::string("Shows beta").size(), 'x');
    add("view.long", "Long", "Shows beta" + tail);
    openPalette();
    type("Shows beta" + tail + "yyyy");
    EXPECT_EQ(palette.query().size(), 255u);
    EXPECT_EQ(ids(), std::vector<std::string>{"view.long"});
}

} // namespace
} // namespace ovrin
