/*
 * Drives the tunnels sidebar pane and the free functions that supply its row texts, dot colours,
 * live statistics and grouping. Forwards are saved through the manager into a temporary database
 * and sessions are announced to the manager; frame() then updates the pane, rebuilds its content
 * if asked and runs the UI, after which tests find widgets by text, tooltip or type and click
 * them. Sessions of the base fixture have no transport, so starts on them are refused, while the
 * grouping fixture supplies one so that a start is accepted. The free functions are tested on rows
 * made by hand.
 */
#include "tunnels/ui/TunnelsView.h"

#include "app/commands/CommandRegistry.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionProfile.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Overlay.h"
#include "ssh/SshTransport.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/lumo/FakeRenderer.h"
#include "tests/support/TempDir.h"
#include "tunnels/TunnelManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace ovrin {
namespace {

class TunnelsViewTest : public ::testing::Test {
protected:
    int profile(const std::string& name) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = name + ".lan";
        p.username = "ops";
        return db.createProfile(p);
    }
    // The type keeps its default, which the pane shows as Local: port 8080 reads "Local 8080 →
    // db:5432".
    int savedForward(int connectionId, int localPort, const std::string& label = {}) {
        PortForward f;
        f.connectionId = connectionId;
        f.localPort = localPort;
        f.remoteHost = "db";
        f.remotePort = 5432;
        f.label = label;
        return tunnels.saveForward(f);
    }
    // A live session without a transport: listed as live, every start on it refused.
    void connect(uint32_t paneId, int connectionId, const std::string& name) {
        ConnectionProfile p;
        p.id = connectionId;
        p.name = name;
        p.hostname = name + ".lan";
        tunnels.onSessionConnected(paneId, connectionId, nullptr, p);
    }
    // One frame of the sidebar: update, then a rebuild when the pane asks for one.
    void frame(int n = 1) {
        for (int i = 0; i < n; ++i) {
            view.update(ui.context);
            // A rebuild replaces the widget tree, so widgets found before a frame() have to be
            // looked up again after it.
            if (view.takeDirty()) ui.context.setRoot(view.buildContent(ui.context));
            ui.frames(1);
        }
    }
    IconButton* iconButton(const std::string& tooltip) {
        // Null when nothing matches, since dynamic_cast passes a null pointer through. With
        // several buttons of the same tooltip only one is returned.
        return dynamic_cast<IconButton*>(ui.findWhere([&](lumo::Widget* w) {
            auto* b = dynamic_cast<IconButton*>(w);
            return b && b->tooltip == tooltip;
        }));
    }
    Dot* firstDot() {
        return dynamic_cast<Dot*>(ui.findWhere([](lumo::Widget* w) { return dynamic_cast<Dot*>(w) != nullptr; }));
    }

    // The manager is built over the database and the view over the manager and the command
    // registry, so this order makes each go before what it uses.
    test::TempDir dir;
    ConnectionDb db{(dir / "connections.db").string()};
    TunnelManager tunnels{db};
    CommandRegistry commands;
    TunnelsView view{tunnels, commands};
    test::UiDriver ui;
};

TEST_F(TunnelsViewTest, EmptyPaneExplainsAndDisablesNewTunnel) {
    frame(2);
    auto* button = dynamic_cast<lumo::Button*>(ui.find("+ New Tunnel"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->enabled);
    EXPECT_NE(ui.find("(connect a session first)"), nullptr);
    EXPECT_NE(ui.find("No tunnels yet."), nullptr);
    EXPECT_NE(ui.find("Open an SSH connection, then use \"+ New Tunnel\" to forward a port."), nullptr);
}

TEST_F(TunnelsViewTest, SavedForwardWithoutSessionIsAnInactiveGroupWithEditAndDelete) {
    const int id = profile("web");
    savedForward(id, 8080, "pg");
    frame(2);
    EXPECT_NE(ui.find("web  — saved, inactive"), nullptr);
    EXPECT_NE(ui.find("Local 8080 → db:5432"), nullptr);
    ASSERT_NE(firstDot(), nullptr);
    EXPECT_EQ(firstDot()->colour, 0xff828282u);
    // Without a live session there is nothing to start the forward on, so the button is present
    // but disabled. Editing and deleting need only the saved row.
    ASSERT_NE(iconButton("Start tunnel"), nullptr);
    EXPECT_FALSE(iconButton("Start tunnel")->enabled);
    ASSERT_NE(iconButton("Edit tunnel"), nullptr);
    EXPECT_TRUE(iconButton("Edit tunnel")->enabled);
    ASSERT_NE(iconButton("Delete tunnel"), nullptr);
    EXPECT_EQ(ui.find("+ New Tunnel here"), nullptr);

    // The editor must open filled in from the saved forward, not as a blank new one, hence the
    // check of its listening port.
    ui.click(iconButton("Edit tunnel"));
    EXPECT_TRUE(view.editor().open);
    EXPECT_TRUE(view.editor().editMode);
    EXPECT_EQ(view.editor().listenPort, 8080);
}

TEST_F(TunnelsViewTest, QuickConnectSessionShowsAnEmptyLiveGroup) {
    // Connection id 0 means the session has no saved profile. It still gets a live group, even
    // with no rows to list.
    connect(3, 0, "adhoc");
    frame(2);
    EXPECT_NE(ui.find("adhoc  (0 active)"), nullptr);
    EXPECT_NE(ui.find("  No tunnels."), nullptr);
    EXPECT_EQ(ui.find("(connect a session first)"), nullptr);
    auto* button = dynamic_cast<lumo::Button*>(ui.find("+ New Tunnel"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->enabled);
    // The button belongs to one group and hands that group's pane to the editor, which is why pane
    // 3 is expected there.
    ASSERT_TRUE(ui.clickText("+ New Tunnel here"));
    EXPECT_TRUE(view.editor().open);
    EXPECT_FALSE(view.editor().editMode);
    EXPECT_EQ(view.editor().paneId, 3);
}

TEST_F(TunnelsViewTest, RefusedStartShowsTheBannerUntilDismissed) {
    const int id = profile("web");
    savedForward(id, 8080);
    // Using the saved profile's id puts its forward under the live session, which enables the
    // start button; the missing transport then makes the start fail.
    connect(5, id, "web");
    frame(2);
    ASSERT_NE(iconButton("Start tunnel"), nullptr);
    ui.click(iconButton("Start tunnel"));
    frame(2);
    EXPECT_EQ(view.errorText(), "That connection is not active.");
    EXPECT_NE(ui.find("That connection is not active."), nullptr);
    ASSERT_TRUE(ui.clickText("Dismiss"));
    frame(2);
    EXPECT_EQ(ui.find("That connection is not active."), nullptr);
}

TEST_F(TunnelsViewTest, DeleteWithoutInstanceDeletesAtOnce) {
    const int id = profile("web");
    savedForward(id, 8080);
    savedForward(id, 8081);
    frame(2);
    // Both rows have a button with this tooltip. The lookup gives the one for port 8080, as the
    // remaining row below confirms.
    ui.click(iconButton("Delete tunnel"));
    frame(2);
    // Reads the database itself, so the test does not pass merely because the pane has dropped the
    // row.
    const auto rows = db.portForwardsFor(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].localPort, 8081);
    EXPECT_EQ(ui.find("Local 8080 → db:5432"), nullptr);
    EXPECT_NE(ui.find("Local 8081 → db:5432"), nullptr);
}

TEST_F(TunnelsViewTest, DeleteConfirmationCancelKeepsAndStopAndDeleteRemoves) {
    const int id = profile("web");
    const int forward = savedForward(id, 8080);
    frame(2);
    // Opened directly because the row's own delete button does not ask when no instance runs, as
    // the test before this one shows.
    view.openDeleteConfirm(forward, 0);
    frame(30);
    EXPECT_NE(ui.find("Delete running tunnel?"), nullptr);
    ASSERT_TRUE(ui.clickText("Cancel"));
    frame(30);
    EXPECT_EQ(ui.find("Delete running tunnel?"), nullptr);
    EXPECT_EQ(db.portForwardsFor(id).size(), 1u);

    view.openDeleteConfirm(forward, 0);
    frame(30);
    ASSERT_TRUE(ui.clickText("Stop and Delete"));
    frame(30);
    EXPECT_TRUE(db.portForwardsFor(id).empty());
    EXPECT_EQ(ui.find("Delete running tunnel?"), nullptr);
    EXPECT_NE(ui.find("No tunnels yet."), nullptr);
}

TEST_F(TunnelsViewTest, ProfileRenamedElsewhereShowsAfterTheManagerIsToldOfIt) {
    const int id = profile("web");
    savedForward(id, 8080);
    frame(2);
    ASSERT_NE(ui.find("web  — saved, inactive"), nullptr);
    ConnectionProfile renamed = *db.getProfile(id);
    renamed.name = "www";
    db.updateProfile(renamed);
    // The profile was changed directly in the database, past the manager, so the manager has to be
    // told that what it holds is out of date. The same goes for the deletion below.
    tunnels.markStale();
    frame(2);
    EXPECT_NE(ui.find("www  — saved, inactive"), nullptr);
    // Deleting the profile also takes its saved forward off the pane, so the empty text comes
    // back.
    db.deleteProfile(id);
    tunnels.markStale();
    frame(2);
    EXPECT_NE(ui.find("No tunnels yet."), nullptr);
}

TEST_F(TunnelsViewTest, ShowCommandAsksTheSidebarForThePane) {
    // Nothing but the view was given this registry, so finding the command shows that constructing
    // the view registers it.
    const Command* command = commands.find("tunnels.show");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->category, "View");
    EXPECT_EQ(command->title, "Show Tunnels Panel");
    EXPECT_EQ(command->defaultChord.modifiers, KeyChord::kCtrl | KeyChord::kShift);
    EXPECT_EQ(command->defaultChord.key, 't');
    int shown = 0;
    // Set after the command was registered, so the command has to read the callback when it runs
    // and not keep an earlier copy.
    view.requestShow = [&shown] { ++shown; };
    commands.execute("tunnels.show");
    EXPECT_EQ(shown, 1);
}

// One forward is reused with only its type changed. The SOCKS5 text leaves out the target although
// host and port are still set.
TEST(TunnelRowTexts, MainTextPerType) {
    PortForward f;
    f.localPort = 8080;
    f.remoteHost = "db";
    f.remotePort = 5432;
    EXPECT_EQ(tunnelRowText(f), "Local 8080 → db:5432");
    f.type = PortForwardType::Remote;
    EXPECT_EQ(tunnelRowText(f), "Remote :8080 → db:5432");
    f.type = PortForwardType::Dynamic;
    EXPECT_EQ(tunnelRowText(f), "SOCKS5 :8080");
}

// `asked` is the instance id looked up; the row under test always has id 4, so 5 and 0 are the
// misses.
struct LiveCase {
    const char* name;
    int state;
    bool hasInstance;
    int connections;
    int32_t asked;
    const char* text;
    bool isError;
};

class LiveStatsTextTest : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveStatsTextTest, LineFollowsTheRow) {
    const LiveCase& c = GetParam();
    TunnelRow row;
    row.instanceId = 4;
    row.hasInstance = c.hasInstance;
    row.state = c.state;
    row.connections = c.connections;
    // 1536 / 1024 is 1.5, shown as "1.5 KiB", while zero stays in plain bytes as "0 B".
    row.bytesOut = 1536;
    row.bytesIn = 0;
    // Set in every case but expected only for state 3, so the state decides whether the error is
    // shown, not the presence of a text.
    row.error = "bind: address in use";
    TunnelGroup group;
    // A default row comes first, so the search has to go past it, and asking for id 0 must still
    // give an empty text.
    group.rows = {TunnelRow{}, row};
    const auto [text, isError] = liveStatsText({group}, c.asked);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(isError, c.isError) << c.name;
}

// No name generator is passed, so names with spaces and commas are fine here; they appear only in
// failure messages.
INSTANTIATE_TEST_SUITE_P(
    Rows, LiveStatsTextTest,
    ::testing::Values(LiveCase{"running, none", 2, true, 0, 4, "tx 1.5 KiB  rx 0 B  —  0 connections", false},
                      LiveCase{"running, one", 2, true, 1, 4, "tx 1.5 KiB  rx 0 B  —  1 connection", false},
                      LiveCase{"starting, two", 1, true, 2, 4, "tx 1.5 KiB  rx 0 B  —  2 connections", false},
                      LiveCase{"failed", 3, true, 0, 4, "Failed: bind: address in use", true},
                      LiveCase{"no instance", 0, false, 0, 4, "", false},
                      LiveCase{"unknown id", 2, true, 0, 5, "", false},
                      LiveCase{"id 0 matches nothing", 2, true, 0, 0, "", false}));

TEST(TunnelDotColour, FollowsTheState) {
    TunnelRow row;
    EXPECT_EQ(tunnelDotColour(row), 0xff828282u);
    row.hasInstance = true;
    // State 9 stands for a value outside the known ones and must fall back to the colour of state
    // 0, which is also that of a row without an instance.
    const std::pair<int, lumo::Color> cases[] = {
        {0, 0xff828282}, {1, 0xff4aa0e2}, {2, 0xff50c850}, {3, 0xff4747f4}, {9, 0xff828282}};
    for (const auto& [state, colour] : cases) {
        row.state = state;
        EXPECT_EQ(tunnelDotColour(row), colour) << state;
    }
}

TEST_F(TunnelsViewTest, TrafficAloneNeverChangesTheSignature) {
    const int id = profile("web");
    savedForward(id, 8080, "a");
    frame(2);
    const std::string before = view.sceneSignature();
    // The signature is of the snapshot the pane holds; a copy with moved bytes must give the same text.
    auto& snapshot = const_cast<std::vector<TunnelGroup>&>(view.snapshot());
    // Changed in place with no frame() in between, because an update could replace the snapshot
    // and undo the edits.
    snapshot[0].rows[0].bytesIn = 12345;
    snapshot[0].rows[0].connections = 3;
    snapshot[0].rows[0].uptimeSeconds = 60;
    EXPECT_EQ(view.sceneSignature(), before);
    snapshot[0].rows[0].state = 2;
    EXPECT_NE(view.sceneSignature(), before);
    // Put back first, so that the label is what makes the next signature differ from `before`.
    snapshot[0].rows[0].state = 0;
    snapshot[0].rows[0].forward.label = "a|";
    EXPECT_NE(view.sceneSignature(), before);
}

// A loopback port free a moment ago (bound and given back).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind picks a free one. getsockname writes the choice back into
    // the same struct in network byte order, hence the ntohs on return.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// Sessions here carry a real transport that is never started: a tunnel started on one stays "starting", which is
// all the pane looks at.
class TunnelsViewGroupingTest : public TunnelsViewTest {
protected:
    // Reads the profile back from the database so that it carries its id, then registers one
    // session per pane in the order given. That order matters: the merged group takes the first
    // session's pane.
    ConnectionProfile connectedProfile(const std::string& name, std::initializer_list<uint32_t> panes) {
        ConnectionProfile p = *db.getProfile(profile(name));
        for (uint32_t pane : panes) tunnels.onSessionConnected(pane, p.id, &transport, p);
        return p;
    }
    int32_t addForward(int32_t connectionId, PortForwardType type, int localPort, std::string host, int remotePort,
                       std::string label) {
        PortForward f;
        f.connectionId = connectionId;
        f.type = type;
        f.localPort = localPort;
        f.remoteHost = std::move(host);
        f.remotePort = remotePort;
        f.label = std::move(label);
        return tunnels.saveForward(f);
    }

    SshTransport transport{nullptr, nullptr, INVALID_SOCKET};
};

// Three sessions of "loopback" and a quick-connect session: the pane lists loopback's two forwards once, the one
// started on the second session with its instance, and the quick-connect session apart.
TEST_F(TunnelsViewGroupingTest, ASavedTunnelIsListedOncePerConnectionWhateverTheSessions) {
    const ConnectionProfile loopback = connectedProfile("loopback", {1, 2, 3});
    const int32_t web = addForward(loopback.id, PortForwardType::Local, freePort(), "127.0.0.1", 8080, "web");
    addForward(loopback.id, PortForwardType::Dynamic, 39783, "", 0, "socks");
    tunnels.onSessionConnected(9, 0, &transport, ConnectionProfile{.name = "quick", .hostname = "10.0.0.9"});
    PortForward started;
    // The start needs the forward as saved, with its id, so it is copied from the snapshot. All
    // three loopback sessions list it, and the last match is kept.
    for (const TunnelGroup& g : tunnels.instances())
        for (const TunnelRow& r : g.rows)
            if (r.forward.id == web) started = r.forward;
    // Started on the second session and not the first, so the merged row has to find an instance
    // outside the pane that represents the group.
    ASSERT_EQ(tunnels.startTunnel(2, started), "");

    const std::vector<TunnelGroup> raw = tunnels.instances();
    ASSERT_EQ(raw.size(), 4u) << "the manager itself keeps one group per session";
    // The three loopback groups fold into one and the session with connection id 0 stays by
    // itself, so four groups become two.
    const std::vector<TunnelGroup> listed = groupsByProfile(raw);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].label, "loopback");
    EXPECT_EQ(listed[0].paneId, 1u) << "the first session starts the connection's tunnels";
    ASSERT_EQ(listed[0].rows.size(), 2u);
    EXPECT_EQ(listed[0].rows[0].forward.id, web);
    EXPECT_TRUE(listed[0].rows[0].hasInstance) << "the row shows the instance of whichever session runs it";
    EXPECT_FALSE(listed[0].rows[1].hasInstance);
    EXPECT_EQ(listed[1].paneId, 9u);
    EXPECT_EQ(listed[1].connectionId, 0);

    frame(2);
    // The started tunnel is still starting, and that does not count as active.
    EXPECT_NE(ui.find("loopback  (0 active)"), nullptr);
    int headings = 0, rows = 0;
    // The predicate returns false for each widget, so the search never stops early and serves as a
    // walk over the whole tree. The comparisons add 1 or 0 to the counts.
    ui.findWhere([&](lumo::Widget* w) {
        headings += w->text().rfind("loopback  (", 0) == 0;
        rows += dynamic_cast<ClickText*>(w) != nullptr;
        return false;
    });
    EXPECT_EQ(headings, 1);
    EXPECT_EQ(rows, 2) << "each saved tunnel once";
}

// At the default sidebar's width a row shows its description and, under it, its label, each whole or shortened
// with "…"; nothing is cut at an edge.
TEST_F(TunnelsViewGroupingTest, RowsKeepTheirTextAndLabelInSightAtTheSidebarsWidth) {
    const int id = profile("loopback");
    addForward(id, PortForwardType::Local, 39781, "127.0.0.1", 8080, "web admin console");
    addForward(id, PortForwardType::Remote, 39782, "db.internal.example.com", 5432, "db replica");
    // A context of its own, apart from the fixture's driver, lets the content sit in a row box at
    // a fixed width of 340 inside a wider window.
    lumo::Context ctx;
    auto root = lumo::makeBox();
    root->direction = lumo::Box::Row;
    auto content = view.buildContent(ctx);
    content->width = 340;
    root->addChild(std::move(content));
    ctx.setRoot(std::move(root));
    lumo::test::FakeRenderer r;
    r.width = 1280;
    r.height = 800;
    r.beginFrame(0);
    ctx.frame(r, 1 / 60.0f, -1, -1);
    EXPECT_TRUE(r.cutTexts().empty());
    // Estimates each text's right edge at 7 units per byte: 42 plain characters from x = 40 at
    // scale 1 end at 334. Arrows and "…" take three bytes each in UTF-8, so the estimate errs on
    // the wide side. The extra 0.5 allows for rounding.
    for (const auto& t : r.texts()) EXPECT_LE(t.x + 7 * t.scale * t.text.size(), 340.5f) << t.text;
    EXPECT_NE(r.findText("web admin console"), nullptr) << "the label shows";
    EXPECT_NE(r.findText("db replica"), nullptr);
    // The full description, "Remote :39782 → db.internal.example.com:5432", has 44 characters, or
    // 308 units at 7 each, before the row's other widgets take their share of the 340. It must
    // therefore keep its beginning and contain an ellipsis.
    bool shortened = false;
    for (const auto& t : r.texts())
        shortened |= t.text.rfind("Remote :39782", 0) == 0 && t.text.find("\u2026") != std::string::npos;
    EXPECT_TRUE(shortened) << "the long description shows its beginning";
}

} // namespace
} // namespace ovrin
