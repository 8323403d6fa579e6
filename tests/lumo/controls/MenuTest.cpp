// Menus with check marks, dim rows, separators and submenus, driven through a Context as the pointer and the keyboard
// drive them.
#include "lumo/controls/Menu.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/MenuItem.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo {
namespace {

class MenuChainTest : public ::testing::Test {
protected:
    void SetUp() override { ctx.setRoot(makeBox()); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            r.beginFrame(0);
            ctx.frame(r, 1 / 30.0f, mx, my);
        }
    }
    void settle() {
        for (int i = 0; i < 200; ++i) {
            bool moving = false;
            for (const auto& l : ctx.layers()) moving = moving || l->state == Overlay::Opening || l->state == Overlay::Closing;
            if (!moving) return;
            frames(1);
        }
    }
    void moveTo(const Widget* w) {
        mx = w->bounds.x + w->bounds.w / 2;
        my = w->bounds.y + w->bounds.h / 2;
        ctx.handleEvent(InputEvent{.type = InputEvent::Move, .x = mx, .y = my});
        frames(1);
    }
    void clickAt(float x, float y) {
        mx = x;
        my = y;
        ctx.handleEvent(InputEvent{.type = InputEvent::Move, .x = x, .y = y});
        ctx.handleEvent(InputEvent{.type = InputEvent::ButtonDown, .x = x, .y = y});
        ctx.handleEvent(InputEvent{.type = InputEvent::ButtonUp, .x = x, .y = y});
        frames(1);
    }
    void click(const Widget* w) { clickAt(w->bounds.x + w->bounds.w / 2, w->bounds.y + w->bounds.h / 2); }
    void key(int k) { ctx.handleEvent(InputEvent{.type = InputEvent::KeyPress, .key = k}); }
    size_t openMenus() const {
        size_t n = 0;
        for (const auto& l : ctx.layers()) n += l->state == Overlay::Open || l->state == Overlay::Opening;
        return n;
    }
    static MenuItem* row(Menu* m, size_t i) { return static_cast<MenuItem*>(m->items->children.at(i).get()); }

    // "Plain", "More" (a submenu of "Deep"), a separator, "Dim" (disabled), at the top left.
    Menu* openSample() {
        auto m = makeMenu();
        m->anchorX = 20;
        m->anchorY = 20;
        m->addItem("Plain", [this] { ++plain; });
        m->addSubmenu("More", [this](Menu& sub) {
            ++fills;
            sub.addItem("Deep", [this] { ++deep; });
        });
        m->addSeparator();
        m->addItem("Dim", [this] { ++dim; })->setEnabled(false);
        auto* raw = static_cast<Menu*>(ctx.addLayer(std::move(m)));
        frames(1);
        settle();
        return raw;
    }

    test::FakeRenderer r;
    Context ctx;
    float mx = -1, my = -1;
    int plain = 0, deep = 0, dim = 0, fills = 0;
};

// The submenu is filled as it opens, not before, and anew each time; it sits beside its row.
TEST_F(MenuChainTest, ASubmenuOpensBesideItsRowFilledEachTimeItOpens) {
    Menu* m = openSample();
    EXPECT_EQ(fills, 0);
    moveTo(row(m, 1));
    settle();
    ASSERT_NE(m->submenu(), nullptr) << "hovering the row opens its submenu";
    EXPECT_EQ(fills, 1);
    Menu* sub = m->submenu();
    EXPECT_NEAR(sub->panel.x, row(m, 1)->bounds.right(), 0.5);
    EXPECT_EQ(sub->parentMenu(), m);

    moveTo(row(m, 0));
    settle();
    EXPECT_EQ(m->submenu(), nullptr) << "moving onto another row closes it";
    EXPECT_EQ(openMenus(), 1u);
    click(row(m, 1));
    settle();
    ASSERT_NE(m->submenu(), nullptr);
    EXPECT_EQ(fills, 2);
}

// Choosing in the submenu closes the whole chain and runs that row's action once.
TEST_F(MenuChainTest, ChoosingInASubmenuClosesTheChainAndRunsTheRowOnce) {
    Menu* m = openSample();
    click(row(m, 1));
    settle();
    ASSERT_NE(m->submenu(), nullptr);
    // On the way the pointer crosses the parent's panel without the submenu taking it.
    moveTo(row(m->submenu(), 0));
    click(row(m->submenu(), 0));
    EXPECT_EQ(deep, 1);
    EXPECT_EQ(plain, 0);
    settle();
    EXPECT_TRUE(ctx.layers().empty());
}

TEST_F(MenuChainTest, EscapeClosesOnlyTheSubmenuAndAPressOutsideClosesAll) {
    Menu* m = openSample();
    click(row(m, 1));
    settle();
    key(KeyEscape);
    settle();
    EXPECT_EQ(m->submenu(), nullptr);
    EXPECT_EQ(openMenus(), 1u);

    click(row(m, 1));
    settle();
    ASSERT_EQ(openMenus(), 2u);
    clickAt(700, 500);
    settle();
    EXPECT_TRUE(ctx.layers().empty());
    EXPECT_EQ(plain + deep, 0);
}

// A dim row takes neither the pointer nor the keyboard: the menu stays open and nothing runs.
TEST_F(MenuChainTest, ADisabledRowIsInert) {
    Menu* m = openSample();
    MenuItem* dimRow = row(m, 3);
    click(dimRow);
    settle();
    EXPECT_EQ(dim, 0);
    EXPECT_EQ(openMenus(), 1u);
    for (int i = 0; i < 4; ++i) {
        key(KeyTab);
        EXPECT_FALSE(dimRow->focused);
    }
    const test::FakeRenderer::Call* text = r.findText("Dim");
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->color, r.findText("Plain")->color) << "drawn dim";
}

TEST_F(MenuChainTest, ArrowKeysWalkTheRowsAndRightOpensASubmenu) {
    Menu* m = openSample();
    key(KeyDown);
    ASSERT_TRUE(row(m, 0)->focused || row(m, 1)->focused);
    if (!row(m, 1)->focused) key(KeyDown);
    ASSERT_TRUE(row(m, 1)->focused);
    key(KeyRight);
    frames(1);
    ASSERT_NE(m->submenu(), nullptr);
    key(KeyEnter);
    EXPECT_EQ(deep, 1) << "the keyboard moved into the submenu and chose its row";
}

// The keyboard's way through a menu bar's menu: Enter opens a submenu with the focus in it, Left goes back to the row
// that opened it, and Left or Right elsewhere asks the bar for the neighbour menu.
TEST_F(MenuChainTest, LeftAndRightLeaveASubmenuOrAskTheBarForTheNeighbourMenu) {
    Menu* m = openSample();
    std::vector<int> steps;
    m->onSideStep = [&steps](int direction) { steps.push_back(direction); };
    ctx.setFocus(row(m, 0));
    key(KeyRight);
    EXPECT_EQ(steps, std::vector<int>{1});
    ctx.setFocus(row(m, 1));
    key(KeyEnter);
    ASSERT_NE(m->submenu(), nullptr);
    Menu* sub = m->submenu();
    EXPECT_TRUE(row(sub, 0)->focused) << "the submenu has the keyboard at once";
    key(KeyLeft);
    EXPECT_EQ(m->submenu(), nullptr);
    EXPECT_TRUE(row(m, 1)->focused) << "back on the row that opened it";
    EXPECT_EQ(steps, std::vector<int>{1}) << "leaving a submenu is no step to another menu";
    key(KeyLeft);
    EXPECT_EQ(steps, (std::vector<int>{1, -1}));
    settle();
    EXPECT_EQ(openMenus(), 1u);
    EXPECT_EQ(plain + deep, 0);
}

TEST_F(MenuChainTest, ACheckableRowShowsItsMarkAndEveryLabelStartsInOneColumn) {
    auto m = makeMenu();
    MenuItem* on = m->addItem("On", nullptr);
    on->checkable = on->checked = true;
    MenuItem* off = m->addItem("Off", nullptr);
    off->checkable = true;
    m->addItem("Plain", nullptr);
    ctx.addLayer(std::move(m));
    frames(1);
    settle();
    EXPECT_EQ(r.ofOp(test::FakeRenderer::Op::Mesh).size(), 2u) << "one tick of two strokes";
    EXPECT_FLOAT_EQ(r.findText("On")->x, r.findText("Plain")->x);
    EXPECT_FLOAT_EQ(r.findText("Off")->x, r.findText("Plain")->x);
}

TEST(MenuPlacement, ASubmenuWithoutRoomOnTheRightEndsAtItsParentsLeftEdge) {
    auto m = makeMenu();
    m->open.value = 1;
    m->anchorX = 390;
    m->flipRightEdge = 300;
    EXPECT_FLOAT_EQ(m->placePanel(Rect{0, 0, 400, 300}, Size{100, 50}).x, 200);
}

} // namespace
} // namespace lumo
