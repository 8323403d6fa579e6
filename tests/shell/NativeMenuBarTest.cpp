// The window's menu bar as the shell shows it: the model's rules, menus filled as they open, entries that run once
// the menu has closed, and memory that does not grow however often menus open. Drawn through the recording renderer.
#include "shell/NativeMenuBar.h"

#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/MenuItem.h"
#include "shell/AppShell.h"
#include "shell/MenuStrip.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Drives the shell's menu bar with simulated pointer and key events and checks the widgets, layers
// and drawn text that result. A test builds a model with entry() and menu(), installs it on the
// fixture's shell, then clicks or hovers widgets found by label. Events go to the context at once,
// while frames() moves shell and context forward in simulated time, so an action or a fade shows
// its effect after a frame. settle() is needed before a test relies on a closed menu being gone
// from the layers.
NativeMenuItem entry(std::string label, std::function<void()> action) {
    NativeMenuItem item;
    item.label = std::move(label);
    item.action = std::move(action);
    return item;
}

NativeMenuItem menu(std::string title, std::vector<NativeMenuItem> children) {
    NativeMenuItem item;
    item.label = std::move(title);
    item.children = std::move(children);
    return item;
}

// The label stays empty on purpose: the provider alone has to keep the item from counting as a
// separator.
NativeMenuItem withProvider() {
    NativeMenuItem item;
    item.submenuProvider = [] { return std::vector<NativeMenuItem>{}; };
    return item;
}

// A check function does not turn an unlabelled item into an entry, so this one is still expected
// to be a separator.
NativeMenuItem withCheck() {
    NativeMenuItem item;
    item.checked = [] { return true; };
    return item;
}

struct KindCase {
    const char* name;
    NativeMenuItem item;
    bool separator, submenu;
};

// Keeps GoogleTest from dumping the bytes of the item, which holds strings and functions.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class NativeMenuItemKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(NativeMenuItemKindTest, EmptyLabelAloneMakesASeparatorAndChildrenOrAProviderASubmenu) {
    EXPECT_EQ(GetParam().item.isSeparator(), GetParam().separator);
    EXPECT_EQ(GetParam().item.isSubmenu(), GetParam().submenu);
}

INSTANTIATE_TEST_SUITE_P(NativeMenu, NativeMenuItemKindTest, ::testing::Values(
    KindCase{"default-made", NativeMenuItem{}, true, false},
    KindCase{"empty label with an action", entry("", [] {}), false, false},
    KindCase{"label without an action", entry("Later", nullptr), false, false},
    KindCase{"fixed children", menu("Swarm", {entry("Dashboard", [] {})}), false, true},
    KindCase{"provider only", withProvider(), false, true},
    KindCase{"empty label with a check function", withCheck(), true, false}));

class NativeMenuBarTest : public ::testing::Test {
protected:
    // One step is 50 ms of simulated time, with the shell advanced before the context. The stored
    // pointer position is passed in again at each step, so the pointer stays where the last event
    // put it.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            shell.frame(nullptr, 1 / 20.0f);
            r.beginFrame(0);
            ctx.frame(r, 1 / 20.0f, mx, my);
        }
    }
    // Frames until no layer is still appearing or fading.
    void settle() {
        // At most 200 steps of 50 ms, or 10 simulated seconds, so a layer stuck in a transition
        // fails the test and does not hang it. With nothing moving, no frame is drawn.
        for (int i = 0; i < 200; ++i) {
            bool moving = false;
            for (const auto& l : ctx.layers())
                moving = moving || l->state == lumo::Overlay::Opening || l->state == lumo::Overlay::Closing;
            if (!moving) return;
            frames(1);
        }
        FAIL() << "layers never settled";
    }
    // Stores the position as well as sending the event; otherwise the next frame would be given
    // the old one.
    void pointer(int type, float x, float y) {
        mx = x;
        my = y;
        ctx.handleEvent(lumo::InputEvent{.type = type, .x = x, .y = y});
    }
    // Moves to the widget's centre before pressing, as a real pointer would, then draws the one
    // frame in which a chosen entry's action runs. A null widget fails the test but returns from
    // this helper alone.
    void click(const lumo::Widget* w) {
        ASSERT_NE(w, nullptr);
        const float x = w->bounds.x + w->bounds.w / 2, y = w->bounds.y + w->bounds.h / 2;
        pointer(lumo::InputEvent::Move, x, y);
        pointer(lumo::InputEvent::ButtonDown, x, y);
        pointer(lumo::InputEvent::ButtonUp, x, y);
        frames(1);
    }
    void hover(const lumo::Widget* w) {
        ASSERT_NE(w, nullptr);
        pointer(lumo::InputEvent::Move, w->bounds.x + w->bounds.w / 2, w->bounds.y + w->bounds.h / 2);
        frames(1);
    }
    MenuStrip* strip() const { return find<MenuStrip>(ctx.root(), [](MenuStrip*) { return true; }); }
    lumo::Widget* title(const std::string& label) const {
        MenuStrip* s = strip();
        if (!s) return nullptr;
        for (auto& c : s->children)
            if (c->text() == label) return c.get();
        return nullptr;
    }
    // The top menu still open, or null.
    lumo::Menu* openMenu() const {
        // Searches from the topmost layer down, so an open submenu is found before its parent. A
        // menu that is fading out is still in the layers and has to be skipped.
        for (auto it = ctx.layers().rbegin(); it != ctx.layers().rend(); ++it)
            if (auto* m = dynamic_cast<lumo::Menu*>(it->get()); m && m->state != lumo::Overlay::Closing &&
                                                                 m->state != lumo::Overlay::Closed)
                return m;
        return nullptr;
    }
    // Rows of the top open menu in display order, without separators, which are not MenuItem
    // widgets. The pointers are good just as long as that menu lives.
    std::vector<lumo::MenuItem*> rows() const {
        std::vector<lumo::MenuItem*> out;
        if (lumo::Menu* m = openMenu())
            for (auto& c : m->items->children)
                if (auto* row = dynamic_cast<lumo::MenuItem*>(c.get())) out.push_back(row);
        return out;
    }
    // Null when the top menu has no such label, which tests also use to show that a menu is gone.
    // Rows of a parent menu are not searched.
    lumo::MenuItem* row(const std::string& label) const {
        for (auto* r : rows())
            if (r->label == label) return r;
        return nullptr;
    }
    // Depth first, testing the widget itself before its children; the first match wins.
    template <class T, class Pred>
    static T* find(lumo::Widget* w, Pred pred) {
        if (!w) return nullptr;
        if (auto* t = dynamic_cast<T*>(w); t && pred(t)) return t;
        for (auto& c : w->children)
            if (T* found = find<T>(c.get(), pred)) return found;
        return nullptr;
    }
    // The frame after installing lets the strip appear and get its bounds before a test clicks a
    // title.
    void install(NativeMenu model) {
        ASSERT_TRUE(bar.install(&shell, "Ovrin", std::move(model)));
        frames(1);
    }

    // Declaration order matters: the shell is built from the context, and destruction runs in
    // reverse, so the bar goes first and the context outlives the shell.
    lumo::test::FakeRenderer r;
    lumo::Context ctx;
    AppShell shell{ctx};
    NativeMenuBar bar = makeNativeMenuBar();
    // Outside the window until the first pointer event, so nothing starts out hovered.
    float mx = -1, my = -1;
};

TEST_F(NativeMenuBarTest, TheStripSitsAtTheTopWithTheTitlesInOrderUntilUninstalled) {
    EXPECT_FALSE(bar.install(nullptr, "Ovrin", {})) << "no window";
    bar.uninstall();  // never installed: nothing happens
    frames(1);
    EXPECT_EQ(strip(), nullptr);

    install({{menu("File", {entry("Exit", [] {})}), menu("View", {}), menu("Help", {})}});
    ASSERT_NE(strip(), nullptr);
    EXPECT_FLOAT_EQ(strip()->bounds.y, 0);
    EXPECT_FLOAT_EQ(strip()->bounds.w, 800);
    EXPECT_LT(title("File")->bounds.x, title("View")->bounds.x);
    EXPECT_LT(title("View")->bounds.x, title("Help")->bounds.x);
    EXPECT_EQ(r.findText("Ovrin"), nullptr) << "the application name is not shown";
    EXPECT_FALSE(bar.install(&shell, "Ovrin", {})) << "installed already";

    // Uninstalling with a menu open is the harder case: the menu is a layer of its own and has to
    // be closed along with the strip.
    click(title("File"));
    ASSERT_NE(openMenu(), nullptr);
    bar.uninstall();
    settle();
    EXPECT_EQ(strip(), nullptr);
    EXPECT_TRUE(ctx.layers().empty()) << "the open menu went with the strip";
}

// A title, then an entry: the action runs once, in the next frame, when the menu is already closing.
TEST_F(NativeMenuBarTest, ClickingATitleThenAnEntryRunsItAfterTheMenuClosed) {
    int runs = 0;
    // Stays at -1 if the action never runs. The loop keeps the last layer's state, which is the
    // menu's, as it is the one layer here.
    int menuStateAtRun = -1;
    install({{menu("Help", {entry("About Ovrin", [&] {
                                ++runs;
                                for (const auto& l : ctx.layers()) menuStateAtRun = l->state;
                            })})}});
    click(title("Help"));
    settle();
    ASSERT_EQ(rows().size(), 1u);
    click(row("About Ovrin"));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(menuStateAtRun, lumo::Overlay::Closing);
    settle();
    // Extra frames after the menu has gone would reveal an action that was queued twice or not
    // cleared.
    frames(3);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(ctx.layers().empty());
}

TEST_F(NativeMenuBarTest, AnEntryThatThrowsShowsASentenceAndTheBarGoesOn) {
    int after = 0;
    // The exception must not escape from the frame that runs the action. Its text is shown
    // together with the entry's label, and the next entry has to work as usual.
    install({{menu("File", {entry("Broken", [] { throw std::runtime_error("disk on fire"); }),
                            entry("Fine", [&] { ++after; })})}});
    click(title("File"));
    click(row("Broken"));
    EXPECT_NE(r.findText("Menu entry 'Broken' failed: disk on fire"), nullptr);
    settle();
    click(title("File"));
    click(row("Fine"));
    EXPECT_EQ(after, 1);
}

// Check marks and dim entries are asked as each menu opens: flipping the flags between two openings shows.
TEST_F(NativeMenuBarTest, CheckMarksAndDimEntriesFollowTheFlagsAtEachOpening) {
    bool sidebar = true, canReset = false;
    // The lambdas capture the flags by reference, so the copies stored in the model still see
    // later changes.
    NativeMenuItem toggle = entry("Sidebar", [&] { sidebar = !sidebar; });
    toggle.checked = [&] { return sidebar; };
    NativeMenuItem reset = entry("Reset Layout", [] {});
    reset.enabled = [&] { return canReset; };
    install({{menu("View", {toggle, NativeMenuItem{}, reset})}});

    click(title("View"));
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_TRUE(row("Sidebar")->checkable);
    EXPECT_TRUE(row("Sidebar")->checked);
    EXPECT_FALSE(row("Reset Layout")->enabled());
    EXPECT_EQ(openMenu()->items->children.size(), 3u) << "the separator is a line, not a row";
    // Choosing the row flips the flag from true to false; the second opening must then show it
    // unchecked.
    click(row("Sidebar"));
    EXPECT_FALSE(sidebar);
    settle();

    canReset = true;
    click(title("View"));
    EXPECT_FALSE(row("Sidebar")->checked);
    EXPECT_TRUE(row("Reset Layout")->enabled());
}

// A produced submenu asks its provider as it opens, each time; a fixed one shows a copy of its children.
TEST_F(NativeMenuBarTest, SubmenusAreFilledAsTheyOpen) {
    int asked = 0, started = 0;
    NativeMenuItem screensaver;
    screensaver.label = "Screensaver";
    // The count goes into the label, so "Starfield 2" at the second opening proves that the
    // provider was asked again, once, and that no earlier list was reused.
    screensaver.submenuProvider = [&] {
        ++asked;
        return std::vector<NativeMenuItem>{entry("Starfield " + std::to_string(asked), [&] { ++started; })};
    };
    install({{menu("View", {screensaver, menu("Swarm", {entry("Dashboard", [] {})})})}});
    click(title("View"));
    EXPECT_EQ(asked, 0) << "not before the submenu opens";
    hover(row("Screensaver"));
    settle();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(row("Starfield 1")->label, "Starfield 1");
    click(row("Starfield 1"));
    EXPECT_EQ(started, 1);
    settle();
    EXPECT_TRUE(ctx.layers().empty()) << "choosing in the submenu closed the whole menu";

    click(title("View"));
    hover(row("Screensaver"));
    settle();
    EXPECT_NE(row("Starfield 2"), nullptr);
    // Back on the View menu, the next row's fixed submenu takes the produced one's place.
    ASSERT_NE(openMenu(), nullptr);
    // The submenu is now the top menu, so row() cannot see the View rows. The parent is reached
    // from the submenu, and its child 1 is the "Swarm" row.
    lumo::Menu* view = openMenu()->parentMenu();
    ASSERT_NE(view, nullptr);
    hover(view->items->children.at(1).get());
    settle();
    EXPECT_EQ(row("Starfield 2"), nullptr);
    EXPECT_NE(row("Dashboard"), nullptr);
}

TEST_F(NativeMenuBarTest, WithAMenuOpenMovingOntoAnotherTitleSwitchesAndEscapeCloses) {
    install({{menu("File", {entry("Exit", [] {})}), menu("View", {entry("Sidebar", [] {})})}});
    click(title("File"));
    ASSERT_NE(row("Exit"), nullptr);
    hover(title("View"));
    settle();
    EXPECT_EQ(row("Exit"), nullptr);
    ASSERT_NE(row("Sidebar"), nullptr);
    // One layer means that the File menu was replaced, not left open beneath the View menu.
    EXPECT_EQ(ctx.layers().size(), 1u);

    ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::KeyPress, .key = lumo::KeyEscape});
    settle();
    EXPECT_TRUE(ctx.layers().empty());

    click(title("View"));
    ASSERT_NE(openMenu(), nullptr);
    click(title("View"));
    settle();
    EXPECT_TRUE(ctx.layers().empty()) << "pressing the open menu's title closes it";
}

// Each opened menu owns the actions of its rows and drops them when it goes: ten thousand openings leave nothing
// behind, and afterwards every entry, in a submenu too, still reaches its own action.
TEST_F(NativeMenuBarTest, TenThousandOpeningsKeepMemoryFlatAndEveryEntryReachesItsOwnAction) {
    std::vector<int> runs(7, 0);
    // Each action captures its slot number by value and the counters by reference, so A to G count
    // in slots 0 to 6.
    auto counting = [&runs](const std::string& label, int i) { return entry(label, [&runs, i] { ++runs[i]; }); };
    install({{menu("File", {counting("A", 0), counting("B", 1), NativeMenuItem{}, counting("C", 2)}),
              menu("View", {counting("D", 3), menu("More", {counting("E", 4), counting("F", 5)})}),
              menu("Help", {counting("G", 6)})}});
    // A baseline, so that rows alive before the first opening do not affect the counts.
    const int rowsBefore = lumo::MenuItem::liveCount();
    const char* titles[] = {"File", "View", "Help"};
    int mostRows = 0, opened = 0;
    for (int i = 0; i < 10000; ++i) {
        click(title(titles[i % 3]));
        opened += openMenu() != nullptr;
        // Sampled while a menu is open: File gives 3 because its separator is no MenuItem, View 2
        // and Help 1. Rows left over from earlier rounds would push the maximum above 3.
        mostRows = std::max(mostRows, lumo::MenuItem::liveCount() - rowsBefore);
        click(title(titles[i % 3]));
        // Lets the closed menu be destroyed; otherwise its rows would still be counted in the next
        // round.
        settle();
    }
    EXPECT_EQ(opened, 10000);
    EXPECT_EQ(lumo::MenuItem::liveCount(), rowsBefore);
    EXPECT_EQ(mostRows, 3) << "File's three rows, never more than one menu's";
    EXPECT_TRUE(ctx.layers().empty());

    // Listed in slot order, which the expected counts below depend on.
    const std::vector<std::pair<const char*, std::vector<const char*>>> paths = {
        {"File", {"A"}}, {"File", {"B"}}, {"File", {"C"}}, {"View", {"D"}},
        {"View", {"More", "E"}}, {"View", {"More", "F"}}, {"Help", {"G"}}};
    for (size_t i = 0; i < paths.size(); ++i) {
        click(title(paths[i].first));
        // Hovering "More" opens its submenu, so the next label is then looked up there. Hovering
        // the final entry changes nothing that is checked.
        for (const char* label : paths[i].second) {
            hover(row(label));
            settle();
        }
        click(row(paths[i].second.back()));
        frames(1);
        settle();
        std::vector<int> expected(7, 0);
        // Counts add up over the rounds: after "E", the fifth path, slots 0 to 4 hold 1 and slots
        // 5 and 6 still hold 0. A mixed-up or repeated action would break the match.
        for (size_t j = 0; j <= i; ++j) expected[j] = 1;
        EXPECT_EQ(runs, expected) << "after choosing " << paths[i].second.back();
    }
}

} // namespace
} // namespace ovrin
