// Toast cards from a real notification centre on a clock of the test's own: what a card holds and how long it
// lives, the card for posts over the per-minute cap, the actions' events, and when the cards are rebuilt.
#include "shell/toasts/NotificationToastView.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/platform/NotificationCenter.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/themes/ThemeEngine.h"
#include "shell/toasts/ToastCard.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Posts notifications to a real centre, pulls them into the toast view at chosen times, and checks
// the view's entries or the widgets built from them. The centre and the fixture's view read the
// same counter, in nanoseconds, so a test moves time by assigning to it; this constant is one
// millisecond. The order is post, pull, then build the scene, since a post becomes a card only at
// a pull. Buttons found in the scene are pressed through their onClick, and a further pull tells
// whether a card is left.
constexpr int64_t kMs = 1'000'000;

// A timeout of 0 makes a sticky card, and action 0 gives it no action button.
Notification make(const std::string& key, int timeoutMs, uint8_t action = 0, const std::string& data = {}) {
    Notification n;
    n.key = key;
    n.title = "t";
    n.timeoutMs = timeoutMs;
    n.clickAction = action;
    n.actionData = data;
    return n;
}

// Depth first, with the starting widget included; the first match wins and null means none. W must
// be written at the call, as it cannot be deduced from a lambda. The pointer belongs to the widget
// tree, so the scene has to outlive its use.
template <typename W>
W* find(lumo::Widget* w, const std::function<bool(W&)>& match) {
    if (auto* t = dynamic_cast<W*>(w); t && match(*t)) return t;
    for (auto& c : w->children)
        if (W* found = find<W>(c.get(), match)) return found;
    return nullptr;
}

class NotificationToastViewTest : public ::testing::Test {
protected:
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const ToastEntry& e : view.entries()) out.push_back(e.title);
        return out;
    }
    // The clock is set first because the pull both takes new posts and drops expired cards by it.
    // The result says whether cards remain, not whether something changed: a lone sticky card
    // gives true at each pull.
    bool pullAt(int64_t ms) {
        now = ms * kMs;
        return view.pullNotifications(nullptr);
    }

    // Declared before the centre and the view, whose clocks read it.
    int64_t now = 0;
    NotificationCenter center{[this] { return now; }};
    EventBus bus;
    NotificationToastView view{center, &bus, [this] { return now; }};
};

// The copy notice is keyed "terminal": the card for its fourth post within a minute must not blame a plug-in.
TEST_F(NotificationToastViewTest, TheFourthPostOfAKeyBecomesOneSuppressedCard) {
    // Posts fall at 0, 10, 20 and 30 s, all within one minute, and the clock ends at 40 s. Three
    // get through and the fourth is only counted.
    for (int i = 0; i < 4; ++i) {
        auto n = make("terminal", 2000);
        n.title = "Copied to clipboard";
        center.post(n);
        now += 10'000 * kMs;
    }
    // All three copies are still there although they were posted 20 to 40 s ago with 2 s to live,
    // because their time starts at this pull.
    ASSERT_TRUE(pullAt(40'000));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Copied to clipboard", "Copied to clipboard", "Copied to clipboard",
                                                  "1 notification(s) suppressed"}));
    const ToastEntry& card = view.entries().back();
    EXPECT_EQ(card.source, "terminal");
    EXPECT_EQ(card.body.find("Plugin"), std::string::npos) << card.body;
    EXPECT_NE(card.body.find("'terminal'"), std::string::npos) << card.body;
    EXPECT_EQ(card.level, 0);
    // The suppressed card lives 8 s from the pull at 40 s: it is still there at 47,999 ms and gone
    // at exactly 48,000. The copies ended at 42,000.
    EXPECT_TRUE(pullAt(40'000 + 7'999));
    EXPECT_EQ(titles(), std::vector<std::string>{"1 notification(s) suppressed"}) << "the others lasted 2 s";
    EXPECT_FALSE(pullAt(40'000 + 8'000));
}

struct BodyCase {
    const char* key;
    const char* body;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.key; }

class SuppressedBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(SuppressedBodyTest, NamesTheSourceByItsKind) {
    EXPECT_EQ(suppressedNoticeBody(GetParam().key), GetParam().body);
}

// Only the "swarm:" prefix changes the wording: it is cut off and the rest is named as a cluster.
// Other keys are quoted whole as a source.
INSTANTIATE_TEST_SUITE_P(Toasts, SuppressedBodyTest, ::testing::Values(
    BodyCase{"terminal", "Source 'terminal' exceeded the per-minute notification cap."},
    BodyCase{"swarm:prod", "Swarm cluster 'prod' exceeded the per-minute notification cap."},
    BodyCase{"disk-watch", "Source 'disk-watch' exceeded the per-minute notification cap."}));

// The expiry counts from the pull that took the card, not from the post.
TEST_F(NotificationToastViewTest, ATimedCardLeavesWhenItsTimeHasPassedAndAStickyOneStays) {
    center.post(make("p", 5000));
    now = 1000 * kMs;
    center.post(make("q", 0));
    // The 5000 ms card is taken at 2000 and so ends at 7000: 1 ms is left at 6999, and at 7000 it
    // is already gone. The sticky card does not enter the countdown, which reads -1 once it is
    // alone.
    ASSERT_TRUE(pullAt(2'000));
    EXPECT_EQ(view.msUntilNextExpiry(), 5000);
    EXPECT_TRUE(pullAt(6'999));
    EXPECT_EQ(view.entries().size(), 2u);
    EXPECT_EQ(view.msUntilNextExpiry(), 1);
    EXPECT_TRUE(pullAt(7'000));
    ASSERT_EQ(view.entries().size(), 1u);
    EXPECT_TRUE(view.entries()[0].sticky);
    EXPECT_EQ(view.msUntilNextExpiry(), -1) << "nothing counts down";
    EXPECT_TRUE(pullAt(600'000));
    view.dismiss(view.entries()[0].id);
    // An id that matches no card is ignored.
    view.dismiss(9999);
    EXPECT_FALSE(pullAt(600'000));
}

// Exactly one of the last two fields is set in each case, and the test chooses which event to
// expect by whether swarmCluster is null.
struct ActionCase {
    const char* name;
    const char* source;
    uint8_t kind;
    const char* label;
    // What the bus carries: a swarm action's cluster, or a plug-in action's id and action.
    const char* swarmCluster;
    const char* pluginAction;
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class ToastActionTest : public NotificationToastViewTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ToastActionTest, PublishesItsEventAndDismissesTheCard) {
    const ActionCase& c = GetParam();
    std::vector<Events::SwarmToastAction> swarm;
    std::vector<Events::PluginToastAction> plugin;
    bus.subscribe<Events::SwarmToastAction>([&](const auto& e) { swarm.push_back(e); });
    bus.subscribe<Events::PluginToastAction>([&](const auto& e) { plugin.push_back(e); });
    center.post(make(c.source, 0, c.kind, "svc/web"));
    // The pull has to come before buildScene(), which makes widgets only for cards already taken.
    // The scene is held in a variable because the button found in it is a borrowed pointer.
    ASSERT_TRUE(pullAt(0));
    auto scene = view.buildScene();
    auto* button = find<lumo::Button>(scene.get(), [&](lumo::Button& b) { return b.label == c.label; });
    ASSERT_NE(button, nullptr) << c.name;
    button->onClick();
    if (c.swarmCluster) {
        ASSERT_EQ(swarm.size(), 1u) << c.name;
        EXPECT_EQ(swarm[0].clusterId, c.swarmCluster);
        EXPECT_EQ(swarm[0].selection, "svc/web");
        // The other list must stay empty, so an action is published as one kind of event and not
        // as both.
        EXPECT_TRUE(plugin.empty());
    } else {
        ASSERT_EQ(plugin.size(), 1u) << c.name;
        EXPECT_EQ(plugin[0].pluginId, c.source);
        EXPECT_EQ(plugin[0].action, c.pluginAction);
        EXPECT_TRUE(swarm.empty());
    }
    EXPECT_FALSE(pullAt(0)) << "the sticky card went with its action";
}

// The kind decides the event, not the key: "c2" has no prefix and still goes out as a swarm
// action, with the whole key as its cluster. With "swarm:c1" the prefix is removed first.
INSTANTIATE_TEST_SUITE_P(Toasts, ToastActionTest, ::testing::Values(
    ActionCase{"show alert", "swarm:c1", 3, "Show alert", "c1", nullptr},
    ActionCase{"show alert, no prefix", "c2", 3, "Show alert", "c2", nullptr},
    ActionCase{"open logs", "disk-watch", 2, "Open logs", nullptr, "open_logs"},
    ActionCase{"open view", "disk-watch", 1, "Open view", nullptr, "open_view"}));

TEST_F(NotificationToastViewTest, WithoutABusAnActionOnlyDismisses) {
    // A second view on the same centre, given a null bus. The fixture's view is not pulled in this
    // test, so the post goes to this one.
    NotificationToastView alone(center, nullptr, [this] { return now; });
    center.post(make("swarm:c1", 0, 3));
    ASSERT_TRUE(alone.pullNotifications(nullptr));
    auto scene = alone.buildScene();
    auto* button = find<lumo::Button>(scene.get(), [](lumo::Button& b) { return b.label == "Show alert"; });
    ASSERT_NE(button, nullptr);
    button->onClick();
    EXPECT_FALSE(alone.pullNotifications(nullptr));
}

// A card shows its level's tag and colour, its source, title and body, and a dismiss cross.
TEST_F(NotificationToastViewTest, ACardHoldsItsTexts) {
    auto n = make("swarm:c1", 0);
    n.level = 2;
    n.title = "Node down";
    n.body = "worker-3 left the cluster";
    center.post(n);
    lumo::ThemeInfo theme;
    // The three colours differ, so the checks below show which one the card took: level 2 uses
    // error.
    theme.accent = 0xFF0000AA;
    theme.error = 0xFF0000EE;
    theme.warning = 0xFF00AA00;
    ASSERT_TRUE(view.pullNotifications(&theme));
    auto scene = view.buildScene();
    ASSERT_EQ(scene->children.size(), 1u);
    auto* card = dynamic_cast<ToastCard*>(scene->children[0].get());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->levelColor, theme.error);
    auto* tag = find<lumo::Label>(card, [](lumo::Label& l) { return l.label == "ERROR"; });
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->colorOverride, theme.error);
    EXPECT_NE(find<lumo::Label>(card, [](lumo::Label& l) { return l.label == "Swarm alerts"; }), nullptr);
    std::vector<std::string> texts;
    // Collects the text of each widget whatever its type, so the title and body need not be
    // labels. It is a std::function because a lambda held in auto could not call itself by name.
    std::function<void(lumo::Widget*)> walk = [&](lumo::Widget* w) {
        texts.push_back(w->text());
        for (auto& c : w->children) walk(c.get());
    };
    walk(card);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Node down"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "worker-3 left the cluster"), texts.end());
    auto* cross = find<IconButton>(card, [](IconButton& b) { return b.tooltip == "Dismiss"; });
    ASSERT_NE(cross, nullptr);
    // This also relies on the dismiss cross not being a lumo::Button; if it were, the search would
    // find it on a card without an action.
    EXPECT_EQ(find<lumo::Button>(card, [](lumo::Button&) { return true; }), nullptr) << "no action, no button";
    cross->onClick();
    EXPECT_FALSE(view.pullNotifications(&theme));
}

// Every key the program posts under is named in words on its card; only a plug-in's own id stays as it is.
struct SourceCase {
    const char* key;
    const char* shown;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.key; }

class ToastSourceTest : public ::testing::TestWithParam<SourceCase> {};

// Checks the naming function alone and then a card built from a post, so a card that showed the
// raw key would fail even with the function right.
TEST_P(ToastSourceTest, NamesTheSourceInWords) {
    const auto& c = GetParam();
    EXPECT_EQ(toastSourceText(c.key), c.shown);
    NotificationCenter center{[] { return int64_t{0}; }};
    NotificationToastView view{center, nullptr, [] { return int64_t{0}; }};
    center.post(make(c.key, 0));
    ASSERT_TRUE(view.pullNotifications(nullptr));
    auto scene = view.buildScene();
    EXPECT_NE(find<lumo::Label>(scene.get(), [&](lumo::Label& l) { return l.label == c.shown; }), nullptr) << c.key;
    // find() == 0 means the label begins with the prefix; a key shown unchanged would be caught
    // here.
    EXPECT_EQ(find<lumo::Label>(scene.get(), [&](lumo::Label& l) { return l.label.find("swarm:") == 0; }), nullptr);
}

// The named swarm keys have words of their own, while another suffix, such as the cluster "7",
// reads "Swarm alerts". A key that is neither "terminal" nor prefixed is shown as it is.
INSTANTIATE_TEST_SUITE_P(NotificationToastView, ToastSourceTest, ::testing::Values(
    SourceCase{"swarm:notify", "Swarm notifications"}, SourceCase{"swarm:webhook", "Swarm webhooks"},
    SourceCase{"swarm:control", "Swarm control"}, SourceCase{"swarm:converge", "Swarm changes"},
    SourceCase{"swarm:explain", "Swarm"}, SourceCase{"swarm:editor", "Swarm settings"},
    SourceCase{"swarm:rules", "Swarm alert rules"}, SourceCase{"swarm:action", "Swarm actions"},
    SourceCase{"swarm:7", "Swarm alerts"}, SourceCase{"terminal", "Terminal"},
    SourceCase{"com.example.disk-usage", "com.example.disk-usage"}));

// The cards are rebuilt when one comes or goes or a level colour changes, not for anything else.
TEST_F(NotificationToastViewTest, TheSceneChangesOnlyWithItsCardsOrLevelColours) {
    lumo::ThemeInfo dark;
    dark.accent = 1;
    dark.error = 2;
    dark.warning = 3;
    // Differs from dark only in its background, which no card's level colour uses, so pulling with
    // it must not ask for a rebuild.
    lumo::ThemeInfo sameColours = dark;
    sameColours.background = 99;
    lumo::ThemeInfo newAccent = dark;
    newAccent.accent = 4;
    center.post(make("k", 0));
    ASSERT_TRUE(view.pullNotifications(&dark));
    EXPECT_TRUE(view.changed);
    // The view raises this flag and the test lowers it after each check; otherwise an earlier
    // change would hide whether the next pull made one.
    view.changed = false;
    view.pullNotifications(&dark);
    view.pullNotifications(&sameColours);
    EXPECT_FALSE(view.changed);
    view.pullNotifications(&newAccent);
    EXPECT_TRUE(view.changed);
    view.changed = false;
    // The same key again still adds a card of its own, so the flag rises although the theme has
    // not changed since the last pull.
    center.post(make("k", 0));
    view.pullNotifications(&newAccent);
    EXPECT_TRUE(view.changed);
}

} // namespace
} // namespace ovrin
