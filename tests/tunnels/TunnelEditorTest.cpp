/*
 * Exercises the form that creates and edits tunnels, on a real database and manager but with
 * sessions that have no transport, so no start can succeed. A test usually registers a session,
 * opens the form with openNew() or openEdit(), fills it, and then starts or saves it, by a direct
 * call or by a click in the driven interface. The outcome is read from three places: the editor's
 * own fields and error text, the widgets found by their text, and the rows in the database. Values
 * written straight into the editor skip the text fields, so the tests about typing go through the
 * fields instead.
 */
#include "tunnels/ui/TunnelEditor.h"

#include "connections/ConnectionDb.h"
#include "connections/ConnectionProfile.h"
#include "lumo/Box.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextField.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/support/TempDir.h"
#include "tunnels/TunnelManager.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin {
namespace {

// A live session without a transport: the manager lists it as live, and every start on it fails with
// "That connection is not active." after the editor has done its own part (validation, the save).
class TunnelEditorTest : public ::testing::Test {
protected:
    // Stores a profile and returns its row id. Passing that id to connect() ties the live session
    // to the saved connection, which is what lets portForwardsFor(id) tell whether a tunnel was
    // kept.
    int profile(const std::string& name) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = name + ".lan";
        p.username = "ops";
        return db.createProfile(p);
    }
    // Registers the session under paneId. A connectionId of 0 makes it a quick-connect session,
    // with no saved profile behind it.
    void connect(uint32_t paneId, int connectionId, const std::string& name) {
        ConnectionProfile p;
        p.id = connectionId;
        p.name = name;
        p.hostname = name + ".lan";
        tunnels.onSessionConnected(paneId, connectionId, nullptr, p);
    }
    // Puts the editor into a widget tree and runs frames, so that its texts and buttons can be
    // found and clicked. Tests that just call startNew() and read the error do not need it.
    void show() {
        ui.context.setRoot(lumo::makeBox());
        ui.host.add(editor);
        ui.frames(30);
    }
    // Fills a local forward by writing the editor's members, past the clamping and filtering of
    // the text fields. The host is cut to its buffer and terminated by snprintf.
    void fillLocal(int listen, const std::string& host, int target) {
        editor.type = 0;
        editor.listenPort = listen;
        std::snprintf(editor.host, sizeof editor.host, "%s", host.c_str());
        editor.targetPort = target;
    }

    // The declaration order matters: each member uses the ones before it, and destruction runs
    // backwards. The interface that was given the editor goes first, then the editor, the manager,
    // the database, and last the directory that holds the database file.
    test::TempDir dir;
    ConnectionDb db{(dir / "connections.db").string()};
    TunnelManager tunnels{db};
    TunnelEditor editor{tunnels};
    test::UiDriver ui;
};

// One filled form and the message it must produce. Type 0 is a local, 1 a remote and 2 a dynamic
// forward.
struct ValidationCase {
    const char* name;
    int type;
    int listenPort;
    const char* host;
    int targetPort;
    const char* expected;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class TunnelEditorValidationTest : public TunnelEditorTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(TunnelEditorValidationTest, FirstFailingCheckIsShownAndNothingIsKept) {
    const ValidationCase& c = GetParam();
    const int id = profile("web");
    // The session belongs to a saved profile, so saving is possible here and the empty list at the
    // end says something.
    connect(7, id, "web");
    editor.openNew(7);
    editor.type = c.type;
    editor.listenPort = c.listenPort;
    std::snprintf(editor.host, sizeof editor.host, "%s", c.host);
    editor.targetPort = c.targetPort;
    // Called directly, without a window: the checks do not depend on any widget being built.
    editor.startNew();
    EXPECT_EQ(editor.error, c.expected) << c.name;
    EXPECT_TRUE(editor.open) << c.name;
    EXPECT_TRUE(db.portForwardsFor(id).empty()) << c.name << ": a tunnel that did not start is not kept";
}

// A form with several bad values reports the first in the order listen port, host, target port:
// the remote case with 0, an empty host and 0 names the listen port. The wording follows the type,
// as the same target field is "Remote port" for a local forward and "Local forward port" for a
// remote one. A dynamic forward has no target, so its empty host and port 0 are accepted.
INSTANTIATE_TEST_SUITE_P(
    Sentences, TunnelEditorValidationTest,
    ::testing::Values(
        ValidationCase{"local port 0", 0, 0, "db", 5432, "Local port must be between 1 and 65535."},
        ValidationCase{"remote listen port 0 before the host check", 1, 0, "", 0,
                       "Remote listen port must be between 1 and 65535."},
        ValidationCase{"dynamic port 0", 2, 0, "", 0, "Local port must be between 1 and 65535."},
        ValidationCase{"local without host", 0, 8080, "", 80, "Remote host is required."},
        ValidationCase{"remote without host", 1, 9000, "", 3000, "Local forward host is required."},
        ValidationCase{"local target 0", 0, 8080, "db", 0, "Remote port must be between 1 and 65535."},
        ValidationCase{"remote target 0", 1, 9000, "localhost", 0,
                       "Local forward port must be between 1 and 65535."},
        // Valid forms get past the editor; the manager then refuses the transport-less session.
        ValidationCase{"valid local", 0, 8080, "db", 5432, "That connection is not active."},
        ValidationCase{"dynamic ignores host and target", 2, 1080, "", 0, "That connection is not active."}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores: "local port 0" becomes
        // "local_port_0".
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// In a window too short for the whole form the message and the buttons stay below it, in sight, and Enter in a
// field presses Start Tunnel.
TEST_F(TunnelEditorTest, TheButtonsAndMessageStayInSightAndEnterStarts) {
    const int id = profile("web");
    connect(7, id, "web");
    editor.openNew(7);
    // Set before show(), so the form is laid out for the short window from its first frame.
    ui.renderer.height = 420;
    show();
    fillLocal(8080, "db", 5432);
    lumo::Widget* start = ui.find("Start Tunnel");
    ASSERT_TRUE(start);
    EXPECT_LE(start->bounds.bottom(), 420) << "below the window";
    // Walks up from the button to the root. An ancestor that scrolls could move the button out of
    // sight even though its position fits now.
    for (lumo::Widget* p = start->parent; p; p = p->parent)
        EXPECT_EQ(dynamic_cast<lumo::ScrollView*>(p), nullptr) << "scrolled away with the form";
    // Enter is delivered to the focused widget, so without focus the key press below would prove
    // nothing.
    ASSERT_NE(ui.context.focused(), nullptr) << "the first field has the keyboard";
    ui.key(lumo::KeyEnter);
    // The message is looked up as a widget further down, and needs a frame to appear after the
    // error is set.
    ui.frames(2);
    EXPECT_EQ(editor.error, "That connection is not active.") << "Enter in the focused field starts the tunnel";
    lumo::Widget* message = ui.find("That connection is not active.");
    ASSERT_TRUE(message);
    EXPECT_LE(message->bounds.bottom(), 420);
}

// A start the manager refuses keeps no saved row, however often it is pressed; the form keeps what it holds for
// another try, and Cancel then closes it with nothing stored.
TEST_F(TunnelEditorTest, ARefusedStartKeepsNothingAndCancelLeavesNoTunnel) {
    const int id = profile("web");
    connect(7, id, "web");
    editor.openNew(7);
    show();
    fillLocal(8080, "db", 5432);
    std::snprintf(editor.label, sizeof editor.label, "pg");
    // With automatic opening on, a row left behind by the refused start would also be opened at a
    // later connect.
    editor.autoStart = true;
    // The second press checks that the first one left the form usable and stored nothing that a
    // repeat would add to.
    for (int press = 0; press < 2; ++press) {
        ASSERT_TRUE(ui.clickText("Start Tunnel")) << press;
        ui.frames(2);
        EXPECT_EQ(editor.error, "That connection is not active.") << press;
        EXPECT_TRUE(editor.open) << press;
        EXPECT_TRUE(db.portForwardsFor(id).empty()) << press;
    }
    EXPECT_EQ(editor.listenPort, 8080);
    EXPECT_EQ(std::string(editor.host), "db");
    EXPECT_EQ(std::string(editor.label), "pg");
    // Not set by this test: openNew() turns saving on for a session with a saved profile. That is
    // why the empty database above shows a save undone or withheld, and not merely one that was
    // not asked for.
    EXPECT_TRUE(editor.saveForLater);
    ASSERT_TRUE(ui.clickText("Cancel"));
    ui.frames(2);
    EXPECT_FALSE(editor.open);
    EXPECT_TRUE(db.allPortForwards().empty());
    bool listed = false;
    // The live session may have a group of its own without any tunnel, so the rows are checked and
    // not the number of groups.
    for (const TunnelGroup& group : tunnels.instances()) listed = listed || !group.rows.empty();
    EXPECT_FALSE(listed) << "the pane must not list a tunnel that was never started";
}

TEST_F(TunnelEditorTest, QuickConnectSessionNeverSavesAndHidesBothBoxes) {
    // Connection id 0 has no profile row that a saved tunnel could belong to.
    connect(9, 0, "adhoc");
    editor.openNew(9);
    show();
    EXPECT_NE(ui.find("Quick-connect sessions can't save or auto-open tunnels."), nullptr);
    EXPECT_EQ(ui.find("Save for future sessions"), nullptr);
    EXPECT_EQ(ui.find("Open tunnel automatically on SSH connect"), nullptr);
    EXPECT_FALSE(editor.saveForLater);
    fillLocal(8080, "db", 5432);
    // The form is valid, so the start gets as far as the manager; the database must be empty
    // afterwards because saving was off, not because a check failed first.
    editor.startNew();
    EXPECT_EQ(editor.error, "That connection is not active.");
    EXPECT_TRUE(db.allPortForwards().empty());
}

TEST_F(TunnelEditorTest, NoLiveSessionShowsOnlyTheNoticeAndClose) {
    // Nothing was connected, so there is no session to fall back to and the form has nothing to
    // offer but Close.
    editor.openNew(0);
    show();
    EXPECT_NE(ui.find("No active connections. Open an SSH connection before creating a tunnel."), nullptr);
    EXPECT_EQ(ui.find("Start Tunnel"), nullptr);
    ASSERT_TRUE(ui.clickText("Close"));
    ui.frames(2);
    EXPECT_FALSE(editor.open);
}

TEST_F(TunnelEditorTest, ClosedPaneFallsBackToTheFirstLiveSession) {
    connect(7, profile("web"), "web");
    connect(8, profile("db"), "db");
    // Pane 42 was never connected. The editor must settle on 7, the first one registered, and show
    // its name and host name so that the user sees which session will be used.
    editor.openNew(42);
    show();
    EXPECT_EQ(editor.paneId, 7);
    EXPECT_NE(ui.find("web  (web.lan)"), nullptr);
}

TEST_F(TunnelEditorTest, StartOnASessionThatWentAwayReportsIt) {
    connect(7, profile("web"), "web");
    editor.openNew(7);
    // All values are valid, so the error below can come only from the missing session and not from
    // a field check.
    fillLocal(8080, "db", 5432);
    // Closes the pane after the form has taken it as its target. The message differs from "That
    // connection is not active.", which is for a session that is still listed but has no
    // transport.
    tunnels.onSessionClosed(7);
    editor.startNew();
    EXPECT_EQ(editor.error, "Connection is no longer active.");
}

TEST_F(TunnelEditorTest, SaveBoxUntickedClearsAutoStartAndHidesIt) {
    connect(7, profile("web"), "web");
    editor.openNew(7);
    show();
    // Found by its text, then cast, because the test needs the checkbox itself to click it and
    // later to read its state.
    auto* automatic = dynamic_cast<lumo::Checkbox*>(ui.find("Open tunnel automatically on SSH connect"));
    ASSERT_NE(automatic, nullptr);
    ui.click(automatic);
    EXPECT_TRUE(editor.autoStart);
    ASSERT_TRUE(ui.clickText("Save for future sessions"));
    ui.frames(2);
    EXPECT_FALSE(editor.saveForLater);
    // Opening automatically makes sense only for a saved tunnel, so the flag must be cleared
    // together with the box and not just hidden; a hidden flag could still take effect.
    EXPECT_FALSE(editor.autoStart);
    EXPECT_EQ(ui.find("Open tunnel automatically on SSH connect"), nullptr);
    ASSERT_TRUE(ui.clickText("Save for future sessions"));
    ui.frames(2);
    // Looked up again because the first checkbox left the tree when saving was unticked, and its
    // old pointer must not be used.
    auto* again = dynamic_cast<lumo::Checkbox*>(ui.find("Open tunnel automatically on SSH connect"));
    ASSERT_NE(again, nullptr);
    // Ticking the save box again brings back the choice but not the earlier answer: the user has
    // to ask for automatic opening once more.
    EXPECT_FALSE(again->checked);
}

TEST_F(TunnelEditorTest, PortFieldsRefuseLettersClampAndClear) {
    connect(7, profile("web"), "web");
    editor.openNew(7);
    show();
    lumo::TextField* listen = editor.listenPortField;
    ASSERT_NE(listen, nullptr);
    // onChange gets the whole new text of the field, as it would after an edit, so each call
    // stands for a complete entry.
    listen->onChange("80");
    EXPECT_EQ(editor.listenPort, 80);
    // A letter rejects the whole change: the number stays 80 and the field's text is put back to
    // "80", so display and value agree.
    listen->onChange("80a");
    EXPECT_EQ(editor.listenPort, 80);
    EXPECT_EQ(listen->value(), "80");
    listen->onChange("70000");
    EXPECT_EQ(editor.listenPort, 65535);
    EXPECT_EQ(listen->value(), "65535");
    // Twenty nines do not fit a 64-bit integer either, so the clamp must cope with a number that
    // overflows while it is being read.
    listen->onChange("99999999999999999999");
    EXPECT_EQ(editor.listenPort, 65535);
    // An empty field stands for port 0, which the check at start then refuses; clearing it is not
    // an error in itself.
    listen->onChange("");
    EXPECT_EQ(editor.listenPort, 0);
    editor.startNew();
    EXPECT_EQ(editor.error, "Local port must be between 1 and 65535.");
}

// A new form's ports are empty, not "0": the port typed is the port shown, with no "0" before it. A letter typed
// into an empty field leaves it empty.
TEST_F(TunnelEditorTest, ANewFormsPortFieldsStartEmptyAndTakeThePortAsTyped) {
    connect(7, profile("web"), "web");
    editor.openNew(7);
    show();
    lumo::TextField* listen = editor.listenPortField;
    lumo::TextField* target = editor.targetPortField;
    ASSERT_NE(listen, nullptr);
    ASSERT_NE(target, nullptr);
    // The stored port is 0 at this point, but it is shown as empty text.
    EXPECT_EQ(listen->value(), "");
    EXPECT_EQ(target->value(), "");
    listen->onChange("x");
    EXPECT_EQ(listen->value(), "");
    // Goes through the keyboard one character at a time, so the value also has to survive the
    // intermediate texts.
    ui.type(listen, "8080");
    EXPECT_EQ(listen->value(), "8080");
    EXPECT_EQ(editor.listenPort, 8080);
}

TEST_F(TunnelEditorTest, TextFieldsCutToTheirBuffers) {
    connect(7, profile("web"), "web");
    editor.openNew(7);
    show();
    ASSERT_NE(editor.hostField, nullptr);
    // The field hands over 300 characters and 255 are kept, leaving room for the terminating zero.
    editor.hostField->onChange(std::string(300, 'h'));
    EXPECT_EQ(std::string(editor.host), std::string(255, 'h'));
    // The same limits on the other way in: openEdit() copies from a stored forward, whose strings
    // can be longer than the buffers. The label keeps 127 characters.
    PortForward longLabel;
    longLabel.id = 1;
    longLabel.connectionId = 1;
    longLabel.label = std::string(200, 'l');
    longLabel.remoteHost = std::string(300, 'r');
    editor.openEdit(longLabel);
    EXPECT_EQ(std::string(editor.label), std::string(127, 'l'));
    EXPECT_EQ(std::string(editor.host), std::string(255, 'r'));
}

TEST_F(TunnelEditorTest, EditUpdatesTheSavedRowWithoutAddingOne) {
    const int id = profile("web");
    PortForward forward;
    forward.connectionId = id;
    forward.label = "pg";
    forward.type = PortForwardType::Remote;
    forward.localPort = 9000;
    forward.remoteHost = "localhost";
    forward.remotePort = 3000;
    // The id returned by the save has to be put into the forward, as the edit finds its row by
    // that id.
    forward.id = tunnels.saveForward(forward);

    // No session is connected in this test: editing works on the saved row and needs no live
    // connection.
    editor.openEdit(forward);
    show();
    EXPECT_TRUE(editor.editMode);
    EXPECT_EQ(editor.type, 1);
    EXPECT_EQ(editor.connectionText, "web") << "the label of the saved, inactive group";
    EXPECT_NE(ui.find("Edit Port Forward"), nullptr);
    EXPECT_NE(ui.find("Remote Listen Port"), nullptr);
    EXPECT_NE(ui.find("Local Forward Host"), nullptr);
    // For a remote forward too, the target goes into remotePort and the listen port into
    // localPort, so 3001 is expected in remotePort below.
    editor.targetPort = 3001;
    std::snprintf(editor.label, sizeof editor.label, "pg2");
    editor.autoStart = true;
    ASSERT_TRUE(ui.clickText("Save"));
    EXPECT_FALSE(editor.open);
    const auto rows = db.portForwardsFor(id);
    // One row with the old id shows an update; an insert would have left two.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, forward.id);
    EXPECT_EQ(rows[0].remotePort, 3001);
    EXPECT_EQ(rows[0].label, "pg2");
    EXPECT_TRUE(rows[0].autoStart);
    EXPECT_EQ(rows[0].type, PortForwardType::Remote);

    // A forward whose connection no group carries is named by its id; an invalid edit stays open.
    PortForward orphan = forward;
    // No profile has this id, so no group can supply a name for it.
    orphan.connectionId = 4242;
    editor.openEdit(orphan);
    EXPECT_EQ(editor.connectionText, "Connection 4242");
    editor.listenPort = 0;
    // The save above closed the form and openEdit() opened it again, so open being true afterwards
    // shows that the refused save left it alone.
    editor.saveEdit();
    EXPECT_EQ(editor.error, "Remote listen port must be between 1 and 65535.");
    EXPECT_TRUE(editor.open);
}

} // namespace
} // namespace ovrin
