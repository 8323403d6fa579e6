#include "tunnels/ui/TunnelsView.h"

#include "app/commands/CommandRegistry.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionProfile.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Overlay.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/support/TempDir.h"
#include "tunnels/TunnelManager.h"

#include <gtest/gtest.h>

#include <string>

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
            if (view.takeDirty()) ui.context.setRoot(view.buildContent(ui.context));
            ui.frames(1);
        }
    }
    IconButton* iconButton(const std::string& tooltip) {
        return dynamic_cast<IconButton*>(ui.findWhere([&](lumo::Widget* w) {
            auto* b = dynamic_cast<IconButton*>(w);
            return b && b->tooltip == tooltip;
        }));
    }
    Dot* firstDot() {
        return dynamic_cast<Dot*>(ui.findWhere([](lumo::Widget* w) { return dynamic_cast<Dot*>(w) != nullptr; }));
    }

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
    ASSERT_NE(iconButton("Start tunnel"), nullptr);
    EXPECT_FALSE(iconButton("Start tunnel")->enabled);
    ASSERT_NE(iconButton("Edit tunnel"), nullptr);
    EXPECT_TRUE(iconButton("Edit tunnel")->enabled);
    ASSERT_NE(iconButton("Delete tunnel"), nullptr);
    EXPECT_EQ(ui.find("+ New Tunnel here"), nullptr);

    ui.click(iconButton("Edit tunnel"));
    EXPECT_TRUE(view.editor().open);
    EXPECT_TRUE(view.editor().editMode);
    EXPECT_EQ(view.editor().listenPort, 8080);
}

TEST_F(TunnelsViewTest, QuickConnectSessionShowsAnEmptyLiveGroup) {
    connect(3, 0, "adhoc");
    frame(2);
    EXPECT_NE(ui.find("adhoc  (0 active)"), nullptr);
    EXPECT_NE(ui.find("  No tunnels."), nullptr);
    EXPECT_EQ(ui.find("(connect a session first)"), nullptr);
    auto* button = dynamic_cast<lumo::Button*>(ui.find("+ New Tunnel"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->enabled);
    ASSERT_TRUE(ui.clickText("+ New Tunnel here"));
    EXPECT_TRUE(view.editor().open);
    EXPECT_FALSE(view.editor().editMode);
    EXPECT_EQ(view.editor().paneId, 3);
}

TEST_F(TunnelsViewTest, RefusedStartShowsTheBannerUntilDismissed) {
    const int id = profile("web");
    savedForward(id, 8080);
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
    ui.click(iconButton("Delete tunnel"));
    frame(2);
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
    tunnels.markStale();
    frame(2);
    EXPECT_NE(ui.find("www  — saved, inactive"), nullptr);
    db.deleteProfile(id);
    tunnels.markStale();
    frame(2);
    EXPECT_NE(ui.find("No tunnels yet."), nullptr);
}

TEST_F(TunnelsViewTest, ShowCommandAsksTheSidebarForThePane) {
    const Command* command = commands.find("tunnels.show");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->category, "View");
    EXPECT_EQ(command->title, "Show Tunnels Panel");
    EXPECT_EQ(command->defaultChord.modifiers, KeyChord::kCtrl | KeyChord::kShift);
    EXPECT_EQ(command->defaultChord.key, 't');
    int shown = 0;
    view.requestShow = [&shown] { ++shown; };
    commands.execute("tunnels.show");
    EXPECT_EQ(shown, 1);
}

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
    row.bytesOut = 1536;
    row.bytesIn = 0;
    row.error = "bind: address in use";
    TunnelGroup group;
    group.rows = {TunnelRow{}, row};
    const auto [text, isError] = liveStatsText({group}, c.asked);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(isError, c.isError) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LiveStatsTextTest,
    ::testing::Values(LiveCase{"running, none", 2, true, 0, 4, "tx 1.5 KB  rx 0 B  —  0 connections", false},
                      LiveCase{"running, one", 2, true, 1, 4, "tx 1.5 KB  rx 0 B  —  1 connection", false},
                      LiveCase{"starting, two", 1, true, 2, 4, "tx 1.5 KB  rx 0 B  —  2 connections", false},
                      LiveCase{"failed", 3, true, 0, 4, "Failed: bind: address in use", true},
                      LiveCase{"no instance", 0, false, 0, 4, "", false},
                      LiveCase{"unknown id", 2, true, 0, 5, "", false},
                      LiveCase{"id 0 matches nothing", 2, true, 0, 0, "", false}));

TEST(TunnelDotColour, FollowsTheState) {
    TunnelRow row;
    EXPECT_EQ(tunnelDotColour(row), 0xff828282u);
    row.hasInstance = true;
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
    snapshot[0].rows[0].bytesIn = 12345;
    snapshot[0].rows[0].connections = 3;
    snapshot[0].rows[0].uptimeSeconds = 60;
    EXPECT_EQ(view.sceneSignature(), before);
    snapshot[0].rows[0].state = 2;
    EXPECT_NE(view.sceneSignature(), before);
    snapshot[0].rows[0].state = 0;
    snapshot[0].rows[0].forward.label = "a|";
    EXPECT_NE(view.sceneSignature(), before);
}

} // namespace
} // namespace ovrin
