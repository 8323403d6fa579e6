/*
 * Exercises the connection editor through the sidebar that hosts it, from typed input to the
 * stored profile. The fixture's start builds the database, the driver and the view in that order,
 * and restart tears them down in reverse and builds them again on the same file. Tests type or
 * click, pump frames so that the view updates before the scene is drawn, then check the drawn text
 * and the database. Work done on other threads is waited for by pumping frames until its result
 * shows. The final test checks the port text rule on its own, without a scene.
 */
#include "connections_ui/editor/ConnectionEditor.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "connections_ui/editor/EditorFields.h"
#include "connections_ui/sidebar/ConnRow.h"
#include "connections_ui/sidebar/ConnectionsView.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/text/TextField.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ovrin {
namespace {

// The editor as the user meets it: opened from the sidebar, filled in by typing, saved through the pane.
class ConnectionEditorSceneTest : public ::testing::Test {
protected:
    // The view keeps working with *db and puts its widgets into the driver, so both must exist
    // before it. The two frames give lookups a laid-out scene.
    void start() {
        db = std::make_unique<ConnectionDb>(dbPath.string());
        ui = std::make_unique<test::UiDriver>();
        view = std::make_unique<ConnectionsView>(*db, bus, commands, &store);
        ui->context.setRoot(view->buildContent(ui->context));
        ui->host.add(view->editor());
        frame(2);
    }
    // Takes the editor out of the host first, then drops the view before the driver and database
    // it was built on. The bus, commands and credential store live on, so a subscription made
    // before the restart still holds.
    void restart() {
        ui->host.remove(view->editor());
        view.reset();
        ui.reset();
        db.reset();
        start();
    }
    // The view's update comes first, so a change made since the last frame is already in the scene
    // when it is drawn.
    void frame(int n = 1) {
        for (int i = 0; i < n; ++i) {
            view->update(ui->context);
            ui->frames(1);
        }
    }
    // The text field that follows the label with this text.
    lumo::TextField* field(const std::string& label) {
        lumo::Widget* l = ui->findWhere([&](lumo::Widget* w) {
            auto* lab = dynamic_cast<lumo::Label*>(w);
            return lab && lab->label == label;
        });
        if (!l || !l->parent) return nullptr;
        auto& siblings = l->parent->children;
        for (size_t i = 0; i + 1 < siblings.size(); ++i) {
            if (siblings[i].get() == l) return dynamic_cast<lumo::TextField*>(siblings[i + 1].get());
        }
        return nullptr;
    }
    // Found afresh at every step: a worker's result may rebuild the scene between two of them.
    void replaceText(const std::string& label, const std::string& text) {
        const auto locate = [this, label]() -> lumo::Widget* { return field(label); };
        ui->clickFound(locate);
        ui->key(lumo::KeyEnd);
        // Backspaces from the end until the field is empty. The limit of 64 keeps the loop finite
        // if the field never empties, and the field is looked up anew for each key press.
        for (int i = 0; i < 64 && field(label) && !field(label)->value().empty(); ++i) ui->key(lumo::KeyBackspace);
        // An empty text means the field is to be left cleared.
        if (!text.empty()) ui->typeFound(locate, text);
        frame();
    }
    // Frames until a widget with the text shows (the worker reports on its own thread), at most two seconds.
    void waitFor(const std::string& text) {
        // Running out of rounds is not reported here, so callers check for the text themselves
        // afterwards.
        for (int i = 0; i < 2000 && !ui->find(text); ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void waitForAgentDetection() {
        for (int i = 0; i < 5000 && !view->editor().agentDetectionDone(); ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A fatal assertion returns from this helper only; it marks the test as failed without
        // leaving the test's own body.
        ASSERT_TRUE(view->editor().agentDetectionDone());
        frame(2);
    }
    lumo::Button* button(const std::string& text) { return dynamic_cast<lumo::Button*>(ui->find(text)); }
    ConnRow* row(const std::string& name) {
        return dynamic_cast<ConnRow*>(ui->findWhere([&](lumo::Widget* w) {
            auto* r = dynamic_cast<ConnRow*>(w);
            return r && r->name == name;
        }));
    }

    test::TempDir dir;
    // Built from dir, so it has to come after it.
    std::filesystem::path dbPath = dir / "connections.db";
    EventBus bus;
    CommandRegistry commands;
    InMemoryCredentialStore store;
    // Declared ahead of the view, which uses it by reference, so that it is destroyed after the
    // view.
    std::unique_ptr<ConnectionDb> db;
    std::unique_ptr<test::UiDriver> ui;
    std::unique_ptr<ConnectionsView> view;
};

TEST_F(ConnectionEditorSceneTest, TypedProfileIsSavedAndThereAfterARestart) {
    std::vector<Events::ConnectionProfileChanged> changes;
    // Subscribed before the save so that its event is caught. The profile id in that event is what
    // finds the record again after the restart.
    bus.subscribe<Events::ConnectionProfileChanged>([&](const Events::ConnectionProfileChanged& e) { changes.push_back(e); });
    start();
    commands.execute("connections.new");
    frame(30);
    ASSERT_TRUE(ui->find("New Connection"));
    EXPECT_TRUE(ui->drawn("\u26A0 Hostname is required"));
    EXPECT_FALSE(button("Save")->enabled);

    ui->type(field("Name"), "web server");
    ui->type(field("Hostname"), "web.lan");
    // The port field is not empty in a new form, so it is cleared first; plain typing would add to
    // its digits.
    replaceText("Port", "2200");
    ui->type(field("Username"), "ops");
    frame();
    EXPECT_TRUE(ui->drawn("\u26A0 Key file is required")) << "a key profile names its key";
    EXPECT_FALSE(button("Save")->enabled);
    // Writing the form's buffer directly goes round the text field, so the test marks the form
    // dirty itself before the next frame.
    setFormText(view->editor().keyPath, dir.path().string());
    view->editor().dirty = true;
    frame();
    EXPECT_TRUE(button("Save")->enabled);
    ui->click(button("Save"));
    frame(30);
    EXPECT_FALSE(view->editor().open);
    // Exactly one event: a single save must not announce the profile twice.
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_TRUE(row("web server"));

    restart();
    ConnRow* r = row("web server");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->subtitle, "ops@web.lan");
    auto saved = db->getProfile(changes[0].profileId);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->port, 2200);
}

TEST_F(ConnectionEditorSceneTest, EditingThroughTheMenuKeepsTheConnectCount) {
    start();
    ConnectionProfile p;
    p.name = "db";
    p.hostname = "db.lan";
    p.authMethod = "password";
    const int id = db->createProfile(p);
    // Three connects give a count that a save writing a fresh record, and so starting from zero,
    // would visibly lose.
    db->recordConnect(id);
    db->recordConnect(id);
    db->recordConnect(id);
    // The profile went straight into the database, so the view is told to reload before its row
    // can be clicked.
    view->onImportDone();
    frame();
    ui->click(row("db"), 1);
    ui->frames(20);
    ASSERT_TRUE(ui->clickText("Edit"));
    frame(30);
    ASSERT_TRUE(ui->find("Edit Connection"));
    // Added to the existing "db", giving "db-primary".
    ui->type(field("Name"), "-primary");
    ui->click(button("Save"));
    frame(30);
    auto saved = db->getProfile(id);
    EXPECT_EQ(saved->name, "db-primary");
    EXPECT_EQ(saved->connectCount, 3);
    EXPECT_FALSE(saved->lastConnected.empty());
}

TEST_F(ConnectionEditorSceneTest, ValidationHintWordsTheProblems) {
    start();
    ConnectionProfile a;
    a.name = "a";
    a.hostname = "a.lan";
    // An agent profile needs no key file, so the hints below count the hostname and port problems
    // and nothing else.
    a.authMethod = "agent";
    const int aId = db->createProfile(a);
    ConnectionProfile b;
    b.name = "b";
    b.hostname = "b.lan";
    // b already goes through a. Once a is given b as its jump host further down, the chain runs a,
    // b, a.
    b.jumpHostId = aId;
    const int bId = db->createProfile(b);
    view->onImportDone();
    frame();

    view->editor().openEdit(*db->getProfile(aId));
    frame(30);
    replaceText("Hostname", "");
    replaceText("Port", "0");
    // Two problems stand, the empty hostname and port 0: the first is worded and the other is
    // counted as "+1 more".
    EXPECT_TRUE(ui->drawn("\u26A0 Hostname is required  (+1 more)"));
    EXPECT_FALSE(button("Save")->enabled);

    ui->type(field("Hostname"), "a.lan");
    // Typed digit by digit, the value stays in range up to 7000; the last zero makes 70000, which
    // is cut to 65535.
    replaceText("Port", "70000");
    EXPECT_EQ(field("Port")->value(), "65535") << "clamped";
    ui->type(field("Port"), "x");
    EXPECT_EQ(field("Port")->value(), "65535") << "a letter puts the port back";
    // An empty port field counts as 0 and is left empty, so it is the validation and not the field
    // that objects.
    replaceText("Port", "");
    EXPECT_TRUE(ui->drawn("\u26A0 Port must be 1-65535"));
    ui->type(field("Port"), "22");

    // The jump settings are set on the editor directly, so dirty is set by hand as well. The
    // expected message names a, the profile being edited, where the chain closes.
    view->editor().jumpEnabled = true;
    view->editor().jumpMode = 0;
    view->editor().jumpHostId = bId;
    view->editor().dirty = true;
    frame(2);
    EXPECT_TRUE(ui->drawn("\u26A0 Circular jump host reference detected (profile id " + std::to_string(aId) + ")"));
    EXPECT_FALSE(button("Save")->enabled);
}

TEST_F(ConnectionEditorSceneTest, ConnectionTestRowFollowsTheWorker) {
    start();
    ConnectionEditorServices services;
    // Returning normally means success and throwing means failure. The default port 22 passes, and
    // the port 1 entered later fails with the exception's text.
    services.testConnection = [](const ConnectionTestRequest& r) {
        if (r.port != 22) throw std::runtime_error("SSH: connection refused");
    };
    view->editor().setServices(services);
    commands.execute("connections.new");
    frame(30);
    ui->type(field("Hostname"), "127.0.0.1");
    ASSERT_TRUE(ui->clickText("Test Connection"));
    waitFor("\u2713 Connection successful");
    EXPECT_TRUE(ui->find("\u2713 Connection successful"));
    replaceText("Port", "1");
    // After a finished test the button reads "Retry", even when that test succeeded.
    ASSERT_TRUE(ui->clickText("Retry"));
    waitFor("Connection failed: SSH: connection refused");
    EXPECT_TRUE(ui->find("Connection failed: SSH: connection refused"));
}

TEST_F(ConnectionEditorSceneTest, PortForwardsAreWrittenAtOnce) {
    start();
    ConnectionProfile p;
    p.name = "db";
    p.hostname = "db.lan";
    p.authMethod = "password";
    const int id = db->createProfile(p);
    commands.execute("connections.new");
    frame(30);
    // A forward belongs to a stored profile's id, which an unsaved connection does not have yet.
    EXPECT_TRUE(ui->find("Save the connection first to add port forwards."));
    view->editor().cancel();
    frame(30);

    view->editor().openEdit(*db->getProfile(id));
    frame(30);
    EXPECT_TRUE(ui->find("No port forwards saved for this connection."));
    ASSERT_TRUE(ui->clickText("+ Add forward"));
    frame();
    EXPECT_EQ(field("Remote Host")->value(), "localhost");
    ASSERT_TRUE(ui->clickText("Save forward"));
    frame();
    // The local port was left blank, so the forward is refused and its form stays open for the
    // values typed next.
    EXPECT_TRUE(ui->find("Local port must be 1-65535."));
    replaceText("Local Port", "8080");
    replaceText("Remote Host", "db1");
    replaceText("Remote Port", "5432");
    ui->type(field("Label"), "prod");
    ASSERT_TRUE(ui->clickText("Save forward"));
    frame();
    EXPECT_TRUE(ui->find("Local 8080 \u2192 db1:5432  [prod]"));
    // The editor's own Save has not been pressed: "Save forward" alone wrote the row.
    ASSERT_EQ(db->portForwardsFor(id).size(), 1u);
    EXPECT_EQ(db->portForwardsFor(id)[0].remotePort, 5432);

    ASSERT_TRUE(ui->clickText("+ Add forward"));
    frame();
    // Switching direction changes the field labels, so the lookups below use the remote wording.
    ASSERT_TRUE(ui->clickText("Remote (-R)"));
    frame();
    replaceText("Remote Listen Port", "9000");
    replaceText("Local Forward Host", "");
    ASSERT_TRUE(ui->clickText("Save forward"));
    frame();
    EXPECT_TRUE(ui->find("Local forward host is required."));

    // The second forward was refused and never stored, so this removes the first one, again
    // without the editor's Save.
    ASSERT_TRUE(ui->clickText("\u2715"));
    frame();
    EXPECT_TRUE(db->portForwardsFor(id).empty());
}

TEST_F(ConnectionEditorSceneTest, PluginOverridesAndVariablesAreSavedIntoTheConfiguration) {
    start();
    ConnectionProfile p;
    p.name = "db";
    p.hostname = "db.lan";
    p.authMethod = "agent";
    // gpu is configured here but missing from the plugin source below, to show that saving keeps
    // settings of plugins it does not offer.
    p.pluginConfig = R"({"gpu":{"enabled":true}})";
    const int id = db->createProfile(p);
    // Set before the editor opens, so that the CPU Monitor row is there to click.
    view->setPluginSource([] { return std::vector<PluginChoice>{{"cpu", "CPU Monitor"}}; });
    view->onImportDone();
    frame();
    ui->click(row("db"), 1);
    ui->frames(20);
    ASSERT_TRUE(ui->clickText("Edit"));
    frame(30);
    // An agent profile's editor rebuilds its scene when the agent detection reports; a menu open or a field being
    // typed into at that moment would belong to the old scene.
    waitForAgentDetection();
    ASSERT_TRUE(ui->find("CPU Monitor"));
    ASSERT_TRUE(ui->clickText("Inherit"));
    ASSERT_TRUE(ui->clickText("Off"));
    frame();
    frame(30);  // the menu fades out
    ASSERT_TRUE(ui->clickText("+ Add variable"));
    frame();
    // The variable fields are found by their placeholders instead of a label beside them.
    auto placeholder = [&](const char* text) {
        return ui->findWhere([&](lumo::Widget* w) {
            auto* f = dynamic_cast<lumo::TextField*>(w);
            return f && f->placeholder == text;
        });
    };
    ui->type(placeholder("name"), "env");
    ui->type(placeholder("value"), "prod");
    ui->click(button("Save"));
    frame(30);
    // Off became "enabled":false for cpu, the variable went under "_vars", and gpu came through
    // unchanged. The comparison is on exact text, so key order counts too.
    EXPECT_EQ(db->getProfile(id)->pluginConfig, R"({"_vars":{"env":"prod"},"cpu":{"enabled":false},"gpu":{"enabled":true}})");
}

TEST_F(ConnectionEditorSceneTest, DetectedAgentIsOfferedAndItsIdentitiesListed) {
    start();
    ConnectionEditorServices services;
    services.detectAgents = [] { return std::vector<AgentChoice>{{"SSH_AUTH_SOCK", "/run/agent.sock"}}; };
    services.agentIdentities = [](const std::string&) {
        return std::vector<AgentIdentityChoice>{{"me@laptop", "SHA256:0123456789abcdefXYZ"}};
    };
    view->editor().setServices(services);
    commands.execute("connections.new");
    frame(30);
    ASSERT_TRUE(ui->clickText("Key"));
    ASSERT_TRUE(ui->clickText("Agent"));
    // Detection runs on a worker and may already have finished, so either text is right at this
    // point.
    EXPECT_TRUE(ui->find("Detecting agents\u2026") || ui->find("SSH_AUTH_SOCK"));
    for (int i = 0; i < 2000 && !ui->find("SSH_AUTH_SOCK"); ++i) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ui->clickText("SSH_AUTH_SOCK"));
    frame();
    ASSERT_TRUE(ui->clickText("Any (try all)"));
    // The menu shows the first 16 characters of the fingerprint, "SHA256:" and nine more; the
    // saved profile must hold the full one.
    ASSERT_TRUE(ui->clickText("me@laptop  [SHA256:012345678]"));
    frame(30);  // the menu fades out
    ui->type(field("Hostname"), "h");
    ui->click(button("Save"));
    frame(30);
    const auto saved = db->allProfiles().at(0);
    EXPECT_EQ(saved.authMethod, "agent");
    EXPECT_EQ(saved.agentSocket, "/run/agent.sock");
    EXPECT_EQ(saved.agentIdentityFingerprint, "SHA256:0123456789abcdefXYZ");
}

TEST(PortText, DigitsOnlyClampedToAPort) {
    struct Case {
        const char* text;
        // The port held before the edit.
        int before;
        int port;
        // True where the resulting port is not what the text says, as with a letter or a number
        // above 65535.
        bool corrected;
    };
    // Empty text and "0" both give port 0 uncorrected, leaving it to validation to object. The
    // fourteen-digit number is too large for an int and must still end at 65535 instead of
    // overflowing.
    for (const Case c : {Case{"", 22, 0, false}, Case{"22a", 22, 22, true}, Case{"70000", 22, 65535, true},
                         Case{"99999999999999", 1, 65535, true}, Case{"443", 22, 443, false}, Case{"0", 22, 0, false}}) {
        const PortEdit e = applyPortText(c.text, c.before);
        EXPECT_EQ(e.port, c.port) << c.text;
        EXPECT_EQ(e.corrected, c.corrected) << c.text;
    }
}

} // namespace
} // namespace ovrin
