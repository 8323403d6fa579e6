// Quick connect over a real connections file: what a submitted target publishes and records, what a bad one
// logs, and the history list as the user sees it.
#include "shell/quickconnect/QuickConnectView.h"
#include "shell/quickconnect/QCInput.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "connections/ConnectionDb.h"
#include "lumo/Box.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Toggle.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace ovrin {
namespace {

// Types targets into a hosted quick-connect modal and checks what comes out of it: events on the
// bus, rows in the stored history, and warnings in the log. The fixture's subscriptions collect
// the events in vectors, while the database is read directly. Most tests go through submit(),
// which opens the modal, types, presses Enter and runs frames. Good and bad targets run as
// parameterised suites over the same fixture, and the remaining tests cover the history list and
// the switch that saves a profile.
class QuickConnectViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui.context.setRoot(lumo::makeBox());
        ui.host.add(view);
        bus.subscribe<Events::QuickConnect>([this](const Events::QuickConnect& e) { quick.push_back(e); });
        bus.subscribe<Events::ConnectRequest>([this](const Events::ConnectRequest& e) { connects.push_back(e.profileId); });
        bus.subscribe<Events::ConnectionProfileChanged>(
            [this](const Events::ConnectionProfileChanged& e) { changed.push_back(e.profileId); });
    }
    void openView() {
        view.open();
        ui.frames(2);
    }
    void type(const std::string& text) { ui.typeText(text); }
    // Opens, types the target and presses Enter; then lets a closing modal fade.
    void submit(const std::string& target) {
        openView();
        type(target);
        ui.key(lumo::KeyEnter);
        ui.frames(60);
    }
    // Qualified because the view's own open() hides the base class's flag of the same name.
    bool isOpen() const { return view.lumo::LumoHost::open; }

    // Fixes the user name that a target without one falls back to, so the result does not depend
    // on who runs the tests. It stands first so that it is in force before the view is built.
    test::ScopedEnv user{"USER", "local"};
    test::TempDir dir{"ovrin-quick"};
    ConnectionDb db{(dir / "connections.db").string()};
    EventBus bus;
    QuickConnectView view{db, bus};
    test::UiDriver ui;
    std::vector<Events::QuickConnect> quick;
    std::vector<int> connects, changed;
};

struct TargetCase {
    const char* typed;
    const char* host;
    int port;
    const char* user;
};
// GoogleTest finds this by argument lookup and uses it to show the parameter; without it a failure
// would print the struct's raw bytes.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }
// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class QuickConnectTargetTest : public QuickConnectViewTest, public ::testing::WithParamInterface<TargetCase> {};

// Each case gets a new fixture with its own database, which is why exactly one history row is
// expected. The row keeps the text as typed, not the parsed parts.
TEST_P(QuickConnectTargetTest, SubmittedTargetConnectsAndIsRemembered) {
    const auto& c = GetParam();
    submit(c.typed);
    ASSERT_EQ(quick.size(), 1u) << c.typed;
    EXPECT_EQ(quick[0].host, c.host);
    EXPECT_EQ(quick[0].port, c.port);
    EXPECT_EQ(quick[0].user, c.user);
    EXPECT_FALSE(isOpen());
    const auto history = db.recentQuickConnects(50);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].inputText, c.typed);
    EXPECT_TRUE(connects.empty());
}

// No "@" means the user comes from USER and the port is 22. An "@" with nothing before it is an
// explicit empty user, so there is no fallback. Brackets are stripped from an IPv6 host, and the
// port is read after them.
INSTANTIATE_TEST_SUITE_P(QuickConnect, QuickConnectTargetTest, ::testing::Values(
    TargetCase{"alice@db.example:2222", "db.example", 2222, "alice"},
    TargetCase{"db.example", "db.example", 22, "local"},
    TargetCase{"@db.example", "db.example", 22, ""},
    TargetCase{"ops@[fe80::1]:2022", "fe80::1", 2022, "ops"}));

// The expected text is what follows the "Quick Connect: " prefix in the log line.
struct BadCase {
    const char* typed;
    const char* logged;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }
class QuickConnectBadTargetTest : public QuickConnectViewTest, public ::testing::WithParamInterface<BadCase> {};

// The sentence reaches the log; the modal stays with the text, and nothing is remembered.
TEST_P(QuickConnectBadTargetTest, BadTargetIsLoggedAndTheModalStays) {
    const auto& c = GetParam();
    // The capture must be in place before submit(), which is when the warning is written.
    test::CapturedLog log;
    submit(c.typed);
    EXPECT_EQ(log.count(spdlog::level::warn, std::string("Quick Connect: ") + c.logged), 1) << c.typed;
    EXPECT_TRUE(isOpen());
    EXPECT_NE(view.hostOverlay, nullptr);
    EXPECT_EQ(view.target(), c.typed);
    EXPECT_TRUE(quick.empty());
    EXPECT_TRUE(db.recentQuickConnects(50).empty());
}

// The last two fail at the port's number conversion. An IPv6 address without brackets ends there
// too: it is not split at its last colon, since the "1" after that would convert.
INSTANTIATE_TEST_SUITE_P(QuickConnect, QuickConnectBadTargetTest, ::testing::Values(
    BadCase{"[::1", "Malformed IPv6 address in jump host: [::1"},
    BadCase{"ops@", "Empty hostname in jump host string: ops@"},
    BadCase{"ops@:22", "Empty hostname in jump host string: ops@:22"},
    BadCase{"host:abc", "invalid stoi argument"},
    BadCase{"fe80:abcd::1", "invalid stoi argument"}));

// With no history and no text, Enter has nothing to use, so the modal stays open and publishes
// nothing.
TEST_F(QuickConnectViewTest, EnterOnAnEmptyFieldUsesTheHighlightedTargetOrDoesNothing) {
    openView();
    ui.key(lumo::KeyEnter);
    EXPECT_TRUE(isOpen());
    EXPECT_TRUE(quick.empty());
    EXPECT_TRUE(ui.drawn("No recent connections"));
    ui.frames(60);

    // Written straight to the database behind the view. submit("") opens again and types nothing,
    // so Enter takes the highlighted row, which is this one.
    db.recordQuickConnect("ops@new.lan", "new.lan", 22, "ops");
    submit("");
    ASSERT_EQ(quick.size(), 1u);
    EXPECT_EQ(quick[0].host, "new.lan");
    EXPECT_EQ(quick[0].user, "ops");
}

// Three submissions make two rows, since the same text adds to its row's count: (2) for a.lan and
// (1) for b.lan. The second Down therefore has no row left and the index stays at 1.
TEST_F(QuickConnectViewTest, RepeatedTargetShowsItsCountAndArrowsStopAtTheEnds) {
    submit("ops@a.lan");
    submit("ops@a.lan");
    submit("ops@b.lan");
    openView();
    EXPECT_TRUE(ui.drawn("(2)"));
    EXPECT_TRUE(ui.drawn("(1)"));
    ui.key(lumo::KeyUp);
    EXPECT_EQ(view.selectedIndex(), 0);
    ui.key(lumo::KeyDown);
    ui.key(lumo::KeyDown);
    EXPECT_EQ(view.selectedIndex(), 1);
    // Read from the view rather than written as a constant, so the test does not depend on which
    // target is listed second.
    const std::string second = view.entries()[1].inputText;
    ui.key(lumo::KeyEnter);
    ui.frames(60);
    ASSERT_EQ(quick.size(), 4u);
    EXPECT_EQ("ops@" + quick.back().host, second);
}

// Typing narrows the list; Enter then submits what was typed, not the highlighted row.
TEST_F(QuickConnectViewTest, TypingFiltersAndEnterSubmitsTheTypedText) {
    db.recordQuickConnect("ops@web-1.lan", "web-1.lan", 22, "ops");
    db.recordQuickConnect("ops@db.lan", "db.lan", 22, "ops");
    openView();
    type("WEB");
    // "WEB" finds "web-1.lan", so the filter ignores case. The submitted host below keeps the case
    // as typed.
    ASSERT_EQ(view.entries().size(), 1u);
    EXPECT_FALSE(ui.drawn("ops@db.lan"));
    ui.key(lumo::KeyEnter);
    ui.frames(60);
    ASSERT_EQ(quick.size(), 1u);
    EXPECT_EQ(quick[0].host, "WEB");
}

TEST_F(QuickConnectViewTest, ClickingARowConnectsAndClearEmptiesTheHistory) {
    db.recordQuickConnect("ops@a.lan", "a.lan", 22, "ops");
    openView();
    ASSERT_TRUE(ui.clickText("ops@a.lan"));
    ui.frames(60);
    ASSERT_EQ(quick.size(), 1u);
    EXPECT_EQ(quick[0].host, "a.lan");
    // The click has closed the modal, so it is opened again to reach Clear.
    openView();
    ASSERT_TRUE(ui.clickText("Clear"));
    ui.frames(1);
    EXPECT_TRUE(db.recentQuickConnects(50).empty());
    EXPECT_TRUE(ui.drawn("No recent connections"));
}

// With the switch on, a saved "agent" profile is made and asked to connect once.
TEST_F(QuickConnectViewTest, SaveSwitchMakesAnAgentProfileAndConnectsIt) {
    openView();
    auto* toggle = ui.findWhere([](lumo::Widget* w) { return dynamic_cast<lumo::Toggle*>(w) != nullptr; });
    ASSERT_NE(toggle, nullptr);
    ui.click(toggle);
    EXPECT_TRUE(view.saveAsProfile);
    // Names the field explicitly, because the click before it went to the switch.
    ui.type(ui.findWhere([](lumo::Widget* w) { return dynamic_cast<QCInput*>(w) != nullptr; }), "deploy@ci.lan:2022");
    ui.key(lumo::KeyEnter);
    const auto profiles = db.allProfiles();
    ASSERT_EQ(profiles.size(), 1u);
    // The profile's name is user and host; the port is left out of it and kept only in its own
    // field.
    EXPECT_EQ(profiles[0].name, "deploy@ci.lan");
    EXPECT_EQ(profiles[0].hostname, "ci.lan");
    EXPECT_EQ(profiles[0].port, 2022);
    EXPECT_EQ(profiles[0].authMethod, "agent");
    // The connection is requested through the saved profile's id alone. A QuickConnect event as
    // well would ask for the same target twice, hence the check that quick is empty.
    EXPECT_EQ(connects, std::vector<int>{profiles[0].id});
    EXPECT_EQ(changed, std::vector<int>{profiles[0].id});
    EXPECT_TRUE(quick.empty());
    EXPECT_FALSE(isOpen());
}

} // namespace
} // namespace ovrin
