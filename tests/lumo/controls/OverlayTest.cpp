/*
 * Checks where menus, toasts and dialogs place themselves and how they open, close and fade. The
 * first tests work on a menu alone; the others add layers to a Context and run frames of a chosen
 * length, since springs, countdowns and the removal of closed layers advance there. A layer goes
 * from Opening to Open to Closing and then leaves ctx.layers(), after which a pointer to it must
 * not be used. Positions assume a window of 800 by 600.
 */
#include "lumo/controls/Overlay.h"

#include "lumo/Context.h"
#include "lumo/Box.h"
#include "lumo/Theme.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Toast.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo {
namespace {

struct MenuPlaceCase {
    const char* name;
    float anchorX, anchorY, minWidth;
    Size measured;
    Rect expect;
};

class MenuPlacementTest : public ::testing::TestWithParam<MenuPlaceCase> {};

TEST_P(MenuPlacementTest, KeepsTheMenuInsideTheViewport) {
    const auto& c = GetParam();
    auto m = makeMenu();
    m->open.value = 1; // fully shown: no slide offset
    m->anchorX = c.anchorX;
    m->anchorY = c.anchorY;
    m->minWidth = c.minWidth;
    EXPECT_EQ(m->placePanel(Rect{0, 0, 400, 300}, c.measured), c.expect) << c.name;
}

// The viewport is 400 by 300. From 350 a 100 px wide panel would end at 450, so x becomes 300;
// from 280 a 50 px high one would end at 330, so y becomes 250. Too wide a menu is cut to 400,
// while too tall a one keeps its 500 and starts at 0.
INSTANTIATE_TEST_SUITE_P(Menu, MenuPlacementTest, ::testing::Values(
    MenuPlaceCase{"at the anchor", 10, 20, 0, {100, 50}, {10, 20, 100, 50}},
    MenuPlaceCase{"minimum width", 10, 20, 150, {100, 50}, {10, 20, 150, 50}},
    MenuPlaceCase{"pushed left from the right edge", 350, 20, 0, {100, 50}, {300, 20, 100, 50}},
    MenuPlaceCase{"pushed up from the bottom edge", 10, 280, 0, {100, 50}, {10, 250, 100, 50}},
    MenuPlaceCase{"wider than the window", 50, 20, 0, {900, 50}, {0, 20, 400, 50}},
    MenuPlaceCase{"taller than the window starts at the top", 10, 20, 0, {100, 500}, {10, 0, 100, 500}}));

TEST(MenuTest, OpeningMenuSlidesUpEightPixels) {
    auto m = makeMenu();
    m->anchorY = 20;
    // The menu has not begun to open, which places the panel the full 8 px below its anchor: 20 +
    // 8 = 28.
    EXPECT_FLOAT_EQ(m->placePanel(Rect{0, 0, 400, 300}, Size{10, 10}).y, 28);
}

TEST(MenuTest, RowWithoutActionStillClosesTheMenu) {
    auto m = makeMenu();
    Widget* row = m->addItem("Nothing", nullptr);
    row->onClick();
    EXPECT_EQ(m->state, Overlay::Closing);
}

class OverlayFrameTest : public ::testing::Test {
protected:
    void SetUp() override { ctx.setRoot(makeBox()); }
    void frames(int n, float dt = 1 / 60.0f) {
        for (int i = 0; i < n; ++i) {
            r.beginFrame(0);
            ctx.frame(r, dt, -1, -1);
        }
    }
    test::FakeRenderer r;
    Context ctx;
};

TEST_F(OverlayFrameTest, ToastsStackUpwardsAndGlideDownWhenTheNewestCloses) {
    Toast* t[3];
    for (int i = 0; i < 3; ++i) {
        t[i] = static_cast<Toast*>(ctx.addLayer(std::make_unique<Toast>("note", 0.0f)));
        frames(1);
    }
    frames(120);
    // The newest toast ends 40 px above the window's edge, at 560, and the older ones 52 px higher
    // each, at 508 and 456.
    const float bottom = 600 - 40;
    EXPECT_NEAR(t[0]->panel.bottom(), bottom - 104, 0.01);
    EXPECT_NEAR(t[1]->panel.bottom(), bottom - 52, 0.01);
    EXPECT_NEAR(t[2]->panel.bottom(), bottom, 0.01);
    EXPECT_FLOAT_EQ(t[2]->panel.x, (800 - t[2]->panel.w) / 2);
    // The frames that follow remove this toast, so t[2] dangles afterwards and must not be read
    // again.
    t[2]->close();
    frames(120);
    ASSERT_EQ(ctx.layers().size(), 2u);
    EXPECT_NEAR(t[0]->panel.bottom(), bottom - 52, 0.01);
    EXPECT_NEAR(t[1]->panel.bottom(), bottom, 0.01);
}

TEST_F(OverlayFrameTest, AutoCloseCountsDownOnlyOnceFullyOpenAndOnCloseRunsOnce) {
    int closes = 0;
    auto* toast = static_cast<Toast*>(ctx.addLayer(std::make_unique<Toast>("saved", 3.0f)));
    toast->onClose = [&] { ++closes; };
    auto* keeper = static_cast<Toast*>(ctx.addLayer(std::make_unique<Toast>("stays", 0.0f)));
    float opening = 0;
    // The opening time does not count towards the 3 s, so it is run off first. The limit ends the
    // test if the toast never gets fully open.
    while (toast->state == Overlay::Opening) {
        frames(1, 0.01f);
        opening += 0.01f;
        ASSERT_LT(opening, 5.0f);
    }
    // The checks lie 0.05 s to either side of the 3 s, which leaves room for rounding in the
    // summed steps: still open at 2.95, no longer at 3.05.
    frames(295, 0.01f); // 2.95 s open
    EXPECT_EQ(toast->state, Overlay::Open);
    frames(10, 0.01f);
    EXPECT_NE(toast->state, Overlay::Open);
    frames(300, 0.01f);
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(ctx.layers().size(), 1u);
    EXPECT_EQ(ctx.layers()[0].get(), keeper);
    EXPECT_EQ(keeper->state, Overlay::Open);
}

TEST_F(OverlayFrameTest, TheFrameInWhichAMenuFinishesClosingNoLongerShowsIt) {
    auto menu = makeMenu();
    menu->addItem("Split Right", nullptr);
    Overlay* m = ctx.addLayer(std::move(menu));
    frames(60);
    ASSERT_NE(r.findText("Split Right"), nullptr);
    m->close();
    // The loop stops at the very frame that drops the layer, so findText() looks at the last
    // picture drawn.
    for (int i = 0; i < 600 && !ctx.layers().empty(); ++i) frames(1);
    ASSERT_TRUE(ctx.layers().empty());
    EXPECT_EQ(r.findText("Split Right"), nullptr) << "the last picture is the one left on screen";
}

TEST_F(OverlayFrameTest, ModalFadesItsScrimAndPanelWithTheSpring) {
    auto modal = makeModal();
    modal->setContent(std::make_unique<Label>("Sure?", 1.0f));
    Overlay* m = ctx.addLayer(std::move(modal));
    // Three frames catch the spring on its way; at 1 the fade could not be told from a fixed
    // alpha.
    frames(3);
    const float t = m->shown();
    ASSERT_GT(t, 0.0f);
    ASSERT_LT(t, 1.0f);
    const auto scrim = r.ofOp(test::FakeRenderer::Op::Rect).at(0);
    EXPECT_EQ(scrim.w, 800);
    // The cast cuts the fraction off: at t = 0.5 the scrim would have 170 * 0.5 = 85 and the text
    // 127.
    EXPECT_EQ(alpha(scrim.color), static_cast<uint8_t>(0xAA * t));
    EXPECT_EQ(alpha(r.findText("Sure?")->color), static_cast<uint8_t>(255 * t));
    frames(120);
    EXPECT_EQ(m->state, Overlay::Open);
    EXPECT_NEAR(m->panel.y + m->panel.h / 2, 300, 0.01) << "centred once fully shown";
}

// A focusable widget that counts what reaches it.
struct Counter : Widget {
    Counter() { focusable = true; }
    bool onKey(int, bool, bool, bool) override { return ++keys, true; }
    void onTextInput(const char* t) override { typed += t; }
    bool onMouseDown(float, float, int, bool, bool) override { return ++presses, true; }
    int keys = 0, presses = 0;
    std::string typed;
};

// A dialog on its way out stands in nobody's way: what is typed or clicked while it fades reaches the window below,
// with the focus the window had before the dialog took it.
TEST_F(OverlayFrameTest, ALayerFadingOutLetsKeysAndClicksThroughToTheWindow) {
    auto* below = static_cast<Counter*>(ctx.root()->addChild(std::make_unique<Counter>()));
    // Focused before the dialog opens, so that there is a focus to give back.
    ctx.setFocus(below);
    auto modal = makeModal();
    auto field = std::make_unique<Counter>();
    Counter* inDialog = field.get();
    modal->setContent(std::move(field));
    Overlay* m = ctx.addLayer(std::move(modal));
    frames(60);
    InputEvent text;
    text.type = InputEvent::TextInput;
    text.text = "a";
    ctx.handleEvent(text);
    ASSERT_EQ(inDialog->typed, "a") << "the open dialog has the keyboard";
    ASSERT_EQ(below->typed, "");

    m->close();
    // A single frame leaves the fade unfinished. The layer still exists, so inDialog can be read
    // at the end, and a key it took would show.
    frames(1);
    ASSERT_EQ(m->state, Overlay::Closing);
    text.text = "b";
    ctx.handleEvent(text);
    InputEvent key;
    key.type = InputEvent::KeyPress;
    key.key = KeyEnter;
    ctx.handleEvent(key);
    // Set after the last frame, as another one would lay the widget out again.
    below->bounds = Rect{0, 0, 800, 600};  // the root lays out what it does not measure to nothing
    InputEvent press;
    press.type = InputEvent::ButtonDown;
    press.x = 5;
    press.y = 5;
    ctx.handleEvent(press);
    EXPECT_EQ(below->typed, "b");
    EXPECT_EQ(below->keys, 1);
    EXPECT_EQ(below->presses, 1);
    EXPECT_EQ(inDialog->typed, "a");
    EXPECT_EQ(inDialog->keys, 0);
}

} // namespace
} // namespace lumo
