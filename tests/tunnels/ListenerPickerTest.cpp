/*
 * Drives the listening-port picker of the tunnel editor without a real host, by putting ready-made
 * discovery results where the editor polls for them. Opening the picker starts a discovery, the
 * test then replaces the editor's future with one it controls, and the editor's update turns the
 * outcome into rows, a message or an error. From there simulated clicks select a row and copy its
 * address and port into the form. Widgets are found by walking the tree for a type and its text,
 * so those pointers hold just as long as the tree they came from. The last test paints one row by
 * itself through a recording renderer.
 */
#include "connections/ConnectionDb.h"
#include "connections/ConnectionProfile.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"
#include "ssh/SshTransport.h"
#include "tests/lumo/FakeRenderer.h"
#include "tests/support/TempDir.h"
#include "tunnels/TunnelManager.h"
#include "tunnels/ui/TunnelEditor.h"

#include <future>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ovrin::test {
namespace {

using port_discovery::Listener;

// Walks the tree depth first, parent before children, so matches come out in child order and the
// row tests can index them. A null root adds nothing, which lets a closed picker read as an empty
// list.
template <typename T>
void collect(lumo::Widget* w, std::vector<T*>& out) {
    if (!w) return;
    if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
    for (auto& c : w->children) collect(c.get(), out);
}

template <typename T>
std::vector<T*> all(lumo::Widget* root) {
    std::vector<T*> out;
    collect(root, out);
    return out;
}

// Gives the first button in tree order with exactly this label, or null. Callers dereference the
// result at once, so a renamed button crashes the test instead of failing an expectation.
lumo::Button* buttonNamed(lumo::Widget* root, const std::string& label) {
    for (auto* b : all<lumo::Button>(root))
        if (b->label == label) return b;
    return nullptr;
}

// Matches the whole text, not a part of it, and looks at labels and paragraphs alone; text inside
// a button or field is not found.
bool showsText(lumo::Widget* root, const std::string& text) {
    for (auto* l : all<lumo::Label>(root))
        if (l->label == text) return true;
    for (auto* p : all<lumo::Paragraph>(root))
        if (p->label == text) return true;
    return false;
}

// The press comes first because the row judges the click by the button that went down: the same
// sequence with button 1 selects nothing.
void primaryClick(ListenerRow& row) {
    row.onMouseDown(1, 1, 0, false, false);
    row.onClick();
}

// An editor on a live session whose transport never runs: a discovery started on it stays in flight until the
// transport is destroyed. The tests hand the editor their own result through `finish`.
class ListenerPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConnectionProfile profile;
        profile.name = "db host";
        profile.hostname = "db.example";
        // The session has to be registered under id 4 before the editor opens on that id, since
        // the discovery needs the session's transport.
        tunnels.onSessionConnected(4, 0, &transport, profile);
        editor.openNew(4);
        scene = editor.buildScene();
    }

    // Read from the editor on each call, because reopening replaces the overlay and a finished
    // close sets it to null. Tests that need the old one keep their own pointer.
    lumo::Overlay* picker() { return editor.discoverOverlay; }
    std::vector<ListenerRow*> rows() { return all<ListenerRow>(picker()); }

    // Opens the picker and completes its discovery with `result` on the next frame.
    void discoverWith(std::vector<Listener> result) {
        editor.openDiscoverOverlay();
        std::promise<std::vector<Listener>> promise;
        // Has to follow the opening, which starts a discovery of its own; replacing the future
        // afterwards makes the next update read this result.
        editor.discovery = promise.get_future();
        promise.set_value(std::move(result));
        editor.update();
    }

    // Declaration order matters: each member uses ones above it, and destruction runs in reverse,
    // so the editor goes before the transport and the database before its directory.
    TempDir dir;
    ConnectionDb db{(dir / "connections.db").string()};
    TunnelManager tunnels{db};
    SshTransport transport{nullptr, nullptr};
    TunnelEditor editor{tunnels};
    std::unique_ptr<lumo::Widget> scene;
};

TEST(ListenerPicker, LoopbackIsThe127BlockAndIpv6Loopback) {
    struct Case {
        const char* address;
        bool loopback;
    };
    // The near misses matter most: "1270.0.0.1" fails a match on "127" without the dot, and the
    // IPv4-mapped form counts as not loopback.
    for (const Case c : {Case{"::1", true}, Case{"127.0.0.1", true}, Case{"127.0.0.53%lo", true},
                         Case{"127.1.2.3", true}, Case{"0.0.0.0", false}, Case{"::", false}, Case{"10.0.0.5", false},
                         Case{"1270.0.0.1", false}, Case{"::ffff:127.0.0.1", false}, Case{"", false}}) {
        EXPECT_EQ(isLoopbackListener(Listener{"tcp", c.address, 1, ""}), c.loopback) << c.address;
    }
}

TEST_F(ListenerPickerTest, ListsLoopbackFirstByPortKeepingOutputOrderForTies) {
    discoverWith({{"tcp", "0.0.0.0", 8080, "nginx"},
                  {"tcp", "127.0.0.1", 5432, "postgres"},
                  {"tcp", "::1", 631, "cupsd"},
                  {"tcp", "10.0.0.5", 22, "sshd"},
                  {"tcp", "::", 8080, "nginx"}});
    EXPECT_FALSE(editor.discovering);
    auto list = rows();
    ASSERT_EQ(list.size(), 5u);
    std::vector<std::string> shown;
    for (auto* r : list) shown.push_back(r->addressText + " " + r->portText + " " + r->processText + (r->loopback ? " L" : ""));
    EXPECT_EQ(shown, (std::vector<std::string>{"::1 631 cupsd L", "127.0.0.1 5432 postgres L", "10.0.0.5 22 sshd",
                                               "0.0.0.0 8080 nginx", ":: 8080 nginx"}));
    // The index is the position after sorting, the same number a click stores as the selected
    // listener.
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->rowIndex, static_cast<int32_t>(i));
}

struct FillCase {
    const char* name;
    Listener listener;
    // Zero means no port was typed, and the listener's own port is then taken; another value is
    // kept.
    int32_t typedListenPort;
    const char* host;
    int32_t listenPort;
};

// The fixture already derives from Test, so the parameter comes from the bare interface;
// TestWithParam would bring in a second Test base.
class UseSelectedTest : public ListenerPickerTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(UseSelectedTest, FillsTheFormAndItsFieldsAndClosesThePicker) {
    const auto& c = GetParam();
    editor.listenPort = c.typedListenPort;
    scene = editor.buildScene();  // the fields show the typed port
    discoverWith({c.listener});
    lumo::Overlay* overlay = picker();
    primaryClick(*rows().at(0));
    EXPECT_EQ(editor.selectedListener, 0);
    EXPECT_EQ(overlay->state, lumo::Overlay::Opening) << "selecting alone keeps the picker open";
    buttonNamed(overlay, "Use selected")->onClick();

    EXPECT_STREQ(editor.host, c.host) << c.name;
    EXPECT_EQ(editor.targetPort, c.listener.port) << c.name;
    EXPECT_EQ(editor.listenPort, c.listenPort) << c.name;
    ASSERT_TRUE(editor.hostField && editor.targetPortField && editor.listenPortField);
    // The stored values and the visible fields are checked separately, since updating one does not
    // prove the other followed.
    EXPECT_EQ(editor.hostField->value(), c.host);
    EXPECT_EQ(editor.targetPortField->value(), std::to_string(c.listener.port));
    EXPECT_EQ(editor.listenPortField->value(), std::to_string(c.listenPort));
    EXPECT_EQ(overlay->state, lumo::Overlay::Closing);
}

INSTANTIATE_TEST_SUITE_P(
    ListenerPicker, UseSelectedTest,
    ::testing::Values(
        FillCase{"wildcard", {"tcp", "0.0.0.0", 8080, ""}, 0, "localhost", 8080},
        FillCase{"ipv6_wildcard", {"tcp", "::", 22, ""}, 0, "localhost", 22},
        FillCase{"ipv6_loopback", {"tcp", "::1", 631, ""}, 0, "localhost", 631},
        FillCase{"external", {"tcp", "10.0.0.5", 5432, ""}, 0, "10.0.0.5", 5432},
        FillCase{"typed_listen_port_kept", {"tcp", "127.0.0.1", 5432, ""}, 15432, "127.0.0.1", 15432},
        // The server cannot connect to "127.0.0.53%lo": an IPv4 address drops the interface.
        FillCase{"ipv4_interface_suffix", {"tcp", "127.0.0.53%lo", 53, ""}, 0, "127.0.0.53", 53},
        FillCase{"ipv6_scope_kept", {"tcp", "fe80::1%eth0", 9000, ""}, 0, "fe80::1%eth0", 9000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerPickerTest, DoubleClickUsesTheRowRightClickAndNothingSelectedDoNothing) {
    discoverWith({{"tcp", "127.0.0.1", 5432, "postgres"}, {"tcp", "10.0.0.5", 22, "sshd"}});
    lumo::Overlay* overlay = picker();
    // With no row selected the button neither fills the form nor closes the picker.
    buttonNamed(overlay, "Use selected")->onClick();
    EXPECT_EQ(overlay->state, lumo::Overlay::Opening);
    EXPECT_EQ(editor.targetPort, 0);

    ListenerRow* second = rows().at(1);
    second->onMouseDown(1, 1, 1, false, false);
    second->onClick();
    EXPECT_EQ(editor.selectedListener, -1) << "a right click selects nothing";

    primaryClick(*second);
    second->update(0.5f);
    primaryClick(*second);  // 0.5 s later: a second single click
    EXPECT_EQ(overlay->state, lumo::Overlay::Opening);
    // The clicks fall at 0, 0.5 and 0.7 s. The third counts as a double click because the gap is
    // measured from the second, 0.2 s; from the first it would be 0.7 s.
    second->update(0.2f);
    primaryClick(*second);  // within 0.4 s of the one before
    EXPECT_EQ(editor.targetPort, 22);
    EXPECT_STREQ(editor.host, "10.0.0.5");
    EXPECT_EQ(overlay->state, lumo::Overlay::Closing);
}

TEST_F(ListenerPickerTest, ShowsProgressThenTheEmptyOrFailedResult) {
    editor.openDiscoverOverlay();
    ASSERT_TRUE(editor.discovering) << "the session's transport is there";
    EXPECT_TRUE(showsText(picker(), "Discovering open ports on the host\u2026"));
    editor.update();  // still in flight: nothing changes
    EXPECT_TRUE(editor.discovering);

    discoverWith({});
    EXPECT_TRUE(showsText(picker(), "No listening TCP ports found on the host. Either ss / netstat are unavailable, "
                                    "or the user can't list listeners \u2014 you can still set the remote port "
                                    "manually."));

    editor.openDiscoverOverlay();
    std::promise<std::vector<Listener>> promise;
    editor.discovery = promise.get_future();
    // The exception surfaces when the editor takes the result, and its text ends up behind the
    // "Discovery failed: " prefix.
    promise.set_exception(std::make_exception_ptr(std::runtime_error("Timeout executing command")));
    editor.update();
    EXPECT_EQ(editor.discoverError, "Discovery failed: Timeout executing command");
    EXPECT_TRUE(showsText(picker(), "Discovery failed: Timeout executing command"));
    EXPECT_TRUE(editor.listeners.empty());
}

TEST_F(ListenerPickerTest, CancelWhileDiscoveringThenReopenStartsAFreshDiscovery) {
    editor.openDiscoverOverlay();
    lumo::Overlay* first = picker();
    buttonNamed(first, "Cancel")->onClick();
    EXPECT_EQ(first->state, lumo::Overlay::Closing);
    EXPECT_TRUE(editor.discovering) << "closing the picker does not stop the discovery";

    editor.openDiscoverOverlay();
    lumo::Overlay* second = picker();
    ASSERT_NE(second, first);
    EXPECT_TRUE(editor.discovering);
    // The first picker finishing its fade must not forget the second.
    first->state = lumo::Overlay::Closing;
    // Zero openness stands for a completed fade, so one short update is enough to reach the closed
    // state.
    first->open.value = 0;
    first->update(0.016f);
    ASSERT_TRUE(first->isClosed());
    EXPECT_EQ(picker(), second);
}

TEST_F(ListenerPickerTest, AResultAfterThePickerClosedIsKeptAndTheFormRebuilt) {
    editor.openDiscoverOverlay();
    lumo::Overlay* overlay = picker();
    overlay->close();
    overlay->open.value = 0;
    overlay->update(0.016f);
    ASSERT_EQ(picker(), nullptr);
    // Cleared after the close, so a true value at the end can come from the arriving result alone.
    editor.dirty = false;

    std::promise<std::vector<Listener>> promise;
    editor.discovery = promise.get_future();
    promise.set_value({{"tcp", "10.0.0.5", 22, "sshd"}, {"tcp", "127.0.0.1", 80, ""}});
    editor.update();
    EXPECT_FALSE(editor.discovering);
    ASSERT_EQ(editor.listeners.size(), 2u);
    EXPECT_EQ(editor.listeners[0].address, "127.0.0.1");
    EXPECT_TRUE(editor.dirty) << "the form's button must stop reading Discovering…";
}

TEST_F(ListenerPickerTest, WithoutALiveSessionSaysSoAndKeepsTheLastList) {
    discoverWith({{"tcp", "127.0.0.1", 5432, ""}});
    // The earlier list is loaded while the session lives; closing the session before reopening
    // leaves that one entry in place beside the error.
    tunnels.onSessionClosed(4);
    editor.openDiscoverOverlay();
    EXPECT_FALSE(editor.discovering);
    EXPECT_EQ(editor.discoverError, "Connection is not active.");
    EXPECT_EQ(editor.listeners.size(), 1u);
    EXPECT_TRUE(showsText(picker(), "Connection is not active."));
}

TEST_F(ListenerPickerTest, RowPaintsSelectionHoverProcessAndLoopbackTag) {
    lumo::Theme theme = lumo::Theme::makeDefault();
    const lumo::Color accent = theme.colorOr("accent", 0);
    int32_t selection = 1;
    ListenerRow row;
    row.addressText = "127.0.0.1";
    row.portText = "5432";
    row.loopback = true;
    row.rowIndex = 1;
    // The row reads the selected index through this pointer and compares it with its own, so
    // changing the variable later deselects it without touching the row.
    row.selection = &selection;
    row.bounds = {10, 20, 400, 29.95f};

    lumo::test::FakeRenderer r;
    row.paint(r, theme);
    auto fills = r.ofOp(lumo::test::FakeRenderer::Op::RoundedRect);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].color, lumo::withAlpha(accent, 0x46));
    const auto* address = r.findText("127.0.0.1");
    ASSERT_NE(address, nullptr);
    EXPECT_FLOAT_EQ(address->x, 18);
    // The text is centred: (29.95 - 21.95) / 2 is 4, so it starts at y 24.
    EXPECT_FLOAT_EQ(address->y, 20 + (29.95f - 21.95f) / 2);
    ASSERT_NE(r.findText("-"), nullptr) << "an unnamed process reads -";
    EXPECT_FLOAT_EQ(r.findText("-")->x, 260);
    ASSERT_NE(r.findText("loopback"), nullptr);
    EXPECT_FLOAT_EQ(r.findText("loopback")->x, 10 + 400 - 78);

    selection = 0;
    row.hovered = true;
    row.loopback = false;
    // The renderer keeps recording across paints, so old calls must go before the next count.
    r.calls.clear();
    row.paint(r, theme);
    fills = r.ofOp(lumo::test::FakeRenderer::Op::RoundedRect);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].color, lumo::withAlpha(accent, 0x1a));
    EXPECT_EQ(r.findText("loopback"), nullptr);

    row.hovered = false;
    r.calls.clear();
    // Neither selected nor hovered, the row draws no background at all.
    row.paint(r, theme);
    EXPECT_TRUE(r.ofOp(lumo::test::FakeRenderer::Op::RoundedRect).empty());
}

} // namespace
} // namespace ovrin::test
