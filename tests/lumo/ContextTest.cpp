/*
 * Drives a Context through events and frames, then checks its state and the log that the Recorder
 * widgets write. An input goes in by handleEvent, the Context picks the widget or layer that gets
 * it, and the widget appends "name:what" to the shared log. A frame has to run after a tree or
 * layer is added and before pointer events, since hits depend on the laid-out bounds. Time moves
 * only through the dt given to frame or through setTime. The later tests let callbacks destroy the
 * widgets or layers they were called from.
 */
#include "lumo/Context.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Toast.h"
#include "lumo/controls/Tooltip.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// A fixed-size widget that logs what the Context delivers to it.
class Recorder : public Widget {
public:
    // The log is held by reference and written even in the destructor, so it must outlive the
    // widget.
    Recorder(std::vector<std::string>& log, std::string name, float w = 100, float h = 40)
        : log_(log), name_(std::move(name)), w_(w), h_(h) {
        focusable = true;
    }
    ~Recorder() override { log_.push_back(name_ + ":destroyed"); }
    Size measure(Renderer&, float, float) override { return Size{w_, h_}; }
    // The comma operator logs first and then returns true, so the press counts as taken.
    bool onMouseDown(float, float, int, bool, bool) override { return note("down"), true; }
    bool onMouseUp(float, float, int) override { return note("up"), true; }
    void onClick() override { note("click"); }
    // The key is logged by its number whether or not it is consumed. Tests compare that text, so
    // renumbering the key constants means changing strings such as "panel:key3".
    bool onKey(int key, bool, bool, bool) override {
        note("key" + std::to_string(key));
        return consumeKeys;
    }
    bool onWheel(float, float) override { return note("wheel"), consumeWheel; }
    void onFocusChanged(bool f) override { note(f ? "focus" : "blur"); }
    void onTextInput(const char* t) override { note(std::string("text:") + t); }

    bool consumeKeys = false;
    bool consumeWheel = false;

private:
    void note(const std::string& what) { log_.push_back(name_ + ":" + what); }
    std::vector<std::string>& log_;
    std::string name_;
    float w_, h_;
};

InputEvent pointer(int type, float x, float y) {
    InputEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    return e;
}

InputEvent key(int k, bool shift = false) {
    InputEvent e;
    e.type = InputEvent::KeyPress;
    e.key = k;
    e.shift = shift;
    return e;
}

// Root column (200 px wide) of three recorders 40 px high at y 0, 40 and 80.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto root = makeBox();
        root->crossAlign = Box::Start;
        // The tree owns the recorders and w only borrows them. The pointers dangle once a test
        // calls setRoot with another tree.
        for (const char* n : {"a", "b", "c"})
            w.push_back(static_cast<Recorder*>(root->addChild(std::make_unique<Recorder>(log, n))));
        ctx.setRoot(std::move(root));
        frame();
    }
    // The default pointer position of -1, -1 lies outside the window, so a plain frame hovers over
    // nothing.
    void frame(float dt = 0.016f, float mx = -1, float my = -1) { ctx.frame(r, dt, mx, my); }
    bool logged(const std::string& s) const { return std::find(log.begin(), log.end(), s) != log.end(); }

    // Declared first: the widgets log into it while the Context destroys them.
    std::vector<std::string> log;
    test::FakeRenderer r;
    Context ctx;
    std::vector<Recorder*> w;
};

TEST_F(ContextTest, ReleaseOutsideThePressedWidgetGivesNoClick) {
    // The press at y 10 lands on a and captures the pointer. The release at y 60 is over b, yet it
    // still goes to a, without a click.
    ctx.handleEvent(pointer(InputEvent::ButtonDown, 10, 10));
    EXPECT_TRUE(w[0]->pressed);
    ctx.handleEvent(pointer(InputEvent::Move, 10, 60));
    ctx.handleEvent(pointer(InputEvent::ButtonUp, 10, 60));
    EXPECT_TRUE(logged("a:up"));
    EXPECT_FALSE(logged("a:click"));
    EXPECT_FALSE(logged("b:up"));
    EXPECT_FALSE(w[0]->pressed);
    EXPECT_EQ(ctx.captured(), nullptr);

    // The log is emptied because the first gesture already left an "a:up". This time the pointer
    // leaves a but comes back to y 20 before the release, so the click counts.
    log.clear();
    ctx.handleEvent(pointer(InputEvent::ButtonDown, 10, 10));
    ctx.handleEvent(pointer(InputEvent::Move, 10, 60));
    ctx.handleEvent(pointer(InputEvent::ButtonUp, 10, 20));
    EXPECT_TRUE(logged("a:up"));
    EXPECT_TRUE(logged("a:click"));
}

TEST_F(ContextTest, PressFocusesFocusableWidgetsAndEmptySpaceClearsFocus) {
    // y 50 falls in the second row, which covers 40 to 80.
    ctx.handleEvent(pointer(InputEvent::ButtonDown, 10, 50));
    EXPECT_EQ(ctx.focused(), w[1]);
    EXPECT_TRUE(w[1]->focused);
    ctx.handleEvent(pointer(InputEvent::ButtonUp, 10, 50));
    ctx.handleEvent(pointer(InputEvent::ButtonDown, 150, 300)); // the root box: not focusable
    EXPECT_EQ(ctx.focused(), nullptr);
    EXPECT_TRUE(logged("b:blur"));
}

TEST_F(ContextTest, TabOrderWrapsBothWays) {
    ctx.handleEvent(key(KeyTab, true));
    EXPECT_EQ(ctx.focused(), w[2]) << "Shift+Tab with nothing focused takes the last widget";
    ctx.handleEvent(key(KeyTab));
    EXPECT_EQ(ctx.focused(), w[0]) << "Tab on the last wraps to the first";
    ctx.handleEvent(key(KeyTab, true));
    EXPECT_EQ(ctx.focused(), w[2]) << "Shift+Tab on the first wraps to the last";
    // Clearing the focus tests the other starting point: Tab from nothing takes the first widget,
    // where Shift+Tab took the last.
    ctx.setFocus(nullptr);
    ctx.handleEvent(key(KeyTab));
    EXPECT_EQ(ctx.focused(), w[0]);
}

TEST_F(ContextTest, TabInsideAnOpenMenuCyclesOnlyThroughItsRows) {
    auto menu = makeMenu();
    // The row pointers are taken before the menu is moved into the Context. Only ownership moves,
    // not the menu object, so they stay valid.
    Widget* first = menu->addItem("One", nullptr);
    Widget* second = menu->addItem("Two", nullptr);
    ctx.addLayer(std::move(menu));
    frame();
    ctx.handleEvent(key(KeyTab));
    EXPECT_EQ(ctx.focused(), first);
    ctx.handleEvent(key(KeyTab));
    EXPECT_EQ(ctx.focused(), second);
    ctx.handleEvent(key(KeyTab));
    EXPECT_EQ(ctx.focused(), first);
}

TEST_F(ContextTest, EscapeClosesOnlyTheTopCapturingLayer) {
    ctx.setFocus(w[0]);
    Overlay* lower = ctx.addLayer(makeModal());
    Overlay* upper = ctx.addLayer(makeMenu());
    // The toast is added last and lies on top, so this checks that Escape looks past it to the
    // menu, the highest layer that captures input.
    Overlay* toast = ctx.addLayer(std::make_unique<Toast>("saved", 3.0f));
    frame();
    ctx.handleEvent(key(KeyEscape));
    EXPECT_EQ(upper->state, Overlay::Closing);
    EXPECT_NE(lower->state, Overlay::Closing);
    EXPECT_NE(toast->state, Overlay::Closing) << "toasts do not capture input";
    EXPECT_FALSE(logged("a:key3")) << "the Escape that closed a layer is not delivered";

    // Writing the state directly skips the closing animation. No frame runs before the next
    // Escape, so a layer that is Closed but still in the list must already be passed over.
    upper->state = Overlay::Closed;
    lower->closeOnEscape = false;
    lower->setContent(std::make_unique<Recorder>(log, "panel"));
    ctx.handleEvent(key(KeyEscape));
    EXPECT_NE(lower->state, Overlay::Closing);
    EXPECT_TRUE(logged("panel:key3")) << "a dialog that ignores Escape gets it as a key";
    EXPECT_FALSE(logged("a:key3")) << "nothing behind a dialog gets keys";
}

TEST_F(ContextTest, AnOpenDialogOwnsTheKeyboard) {
    ctx.setFocus(w[0]);
    auto body = makeBox();
    body->addChild(std::make_unique<Recorder>(log, "ok"));
    body->addChild(std::make_unique<Recorder>(log, "cancel"));
    auto modal = makeModal();
    modal->setContent(std::move(body));
    Overlay* dialog = ctx.addLayer(std::move(modal));
    frame();
    EXPECT_TRUE(ctx.modalOpen());
    InputEvent typed;
    typed.type = InputEvent::TextInput;
    typed.text = "abc";
    ctx.handleEvent(typed);
    // Recorder leaves the key unconsumed, which is why Enter turns into a click on the focused
    // "ok".
    ctx.handleEvent(key(KeyEnter));
    EXPECT_TRUE(logged("a:blur")) << "the focus left behind the dialog moved into it";
    EXPECT_TRUE(logged("ok:text:abc"));
    EXPECT_TRUE(logged("ok:click")) << "Enter acts on the dialog's first control";
    EXPECT_FALSE(logged("a:text:abc"));
    EXPECT_FALSE(logged("a:key2"));
    ctx.handleEvent(key(KeyTab));
    ctx.handleEvent(key(KeyEnter));
    EXPECT_TRUE(logged("cancel:click")) << "Tab cycles inside the dialog";

    // The state is set by hand and one frame follows, because the focus is expected back once that
    // frame has dealt with the closed layer.
    dialog->state = Overlay::Closed;
    frame();
    EXPECT_FALSE(ctx.modalOpen());
    EXPECT_EQ(ctx.focused(), w[0]) << "the keyboard goes back to where it was before the dialog";
    ctx.handleEvent(key(KeyEnter));
    EXPECT_TRUE(logged("a:click")) << "with the dialog gone the window has the keyboard again";
}

TEST_F(ContextTest, AToastAsksForOneFrameWhenItsTimeIsUpNotForFramesMeanwhile) {
    // From here the test sets the clock itself, so the dt passed to frame and the time the toast
    // sees can differ.
    ctx.setTime(10000);
    Overlay* toast = ctx.addLayer(std::make_unique<Toast>("saved", 3.0f));
    while (toast->state == Overlay::Opening) {
        ctx.setTime(ctx.time() + 16);
        frame();
    }
    const uint64_t opened = ctx.time();
    // The limit of 100 frames covers 1600 ms, well short of the toast's 3000, so the loop cannot
    // run into the toast's own closing.
    for (int i = 0; i < 100 && ctx.isAnimating(); ++i) {
        ctx.setTime(ctx.time() + 16);
        frame();
    }
    EXPECT_FALSE(ctx.isAnimating()) << "an open toast waiting for its time draws nothing";
    // The three seconds count from the frame in which the toast became Open, not from addLayer;
    // the opening animation is not taken off them.
    EXPECT_EQ(ctx.frameDueMs(), opened + 3000);
    ctx.setTime(opened + 2990);
    // A dt of 0.25 s is far more than the 10 ms left, yet the toast must stay open: the clock
    // decides, at 2990 of 3000 ms, not the dt.
    frame(0.25f);
    EXPECT_EQ(toast->state, Overlay::Open);
    ctx.setTime(opened + 3000);
    frame(0.25f);
    EXPECT_EQ(toast->state, Overlay::Closing) << "one frame at the due time starts the close, however long it waited";
}

TEST_F(ContextTest, UnhandledEnterAndSpaceClickTheFocusedWidget) {
    ctx.setFocus(w[1]);
    ctx.handleEvent(key(KeyEnter));
    ctx.handleEvent(key(KeySpace));
    EXPECT_EQ(std::count(log.begin(), log.end(), "b:click"), 2);
    // Now the widget takes the key itself, so no click is made from it and the count stays at 2.
    w[1]->consumeKeys = true;
    ctx.handleEvent(key(KeyEnter));
    EXPECT_EQ(std::count(log.begin(), log.end(), "b:click"), 2);
    ctx.setFocus(nullptr);
    // Must come after setFocus(nullptr), which makes b log "blur"; in the other order the log
    // would not be empty below.
    log.clear();
    ctx.handleEvent(key(KeyEnter));
    EXPECT_TRUE(log.empty()) << "without focus keys are dropped";
}

TEST_F(ContextTest, WheelWalksUpToTheFirstWidgetThatTakesIt) {
    auto outer = std::make_unique<Recorder>(log, "outer", 300, 300);
    // Only outer takes the wheel. The inner widget sees it first and declines, so both names
    // appear in the log.
    outer->consumeWheel = true;
    auto* inner = static_cast<Recorder*>(outer->addChild(std::make_unique<Recorder>(log, "inner")));
    // This destroys the fixture's three recorders, so w must not be used in the rest of the test.
    ctx.setRoot(std::move(outer));
    frame();
    InputEvent e = pointer(InputEvent::Wheel, 5, 5);
    e.dy = 1;
    ctx.handleEvent(e);
    EXPECT_TRUE(logged("inner:wheel"));
    EXPECT_TRUE(logged("outer:wheel"));
    (void)inner;
}

TEST_F(ContextTest, TooltipAppearsHalfASecondAfterThePointerArrives) {
    w[0]->tooltip = "first";
    w[1]->tooltip = "second";
    frame(0.1f, 10, 10);
    const uint64_t arrived = ctx.time();
    // No setTime is called here, so the clock follows dt: four frames make 400 ms of waiting, and
    // the fifth below reaches the 500 ms.
    for (int i = 0; i < 4; ++i) frame(0.1f, 10, 10);
    EXPECT_EQ(ctx.tooltip(), nullptr);
    EXPECT_TRUE(ctx.hasPendingTooltip());
    EXPECT_EQ(ctx.frameDueMs(), arrived + 500) << "the loop is told when to draw the frame that shows it";
    frame(0.1f, 10, 10);
    EXPECT_FALSE(ctx.hasPendingTooltip());
    ASSERT_NE(ctx.tooltip(), nullptr);
    EXPECT_EQ(ctx.tooltip()->content->children[0]->text(), "first");
    EXPECT_FLOAT_EQ(ctx.tooltip()->anchorY, w[0]->bounds.y);

    frame(0.1f, 10, 50); // onto the second widget: closed at once, the timer restarts with this frame
    EXPECT_EQ(ctx.tooltip(), nullptr);
    // The old tooltip may still be in the layer list while it closes, so the test asks that no
    // layer is Open, not that the list is empty.
    for (const auto& l : ctx.layers()) EXPECT_NE(l->state, Overlay::Open);
    for (int i = 0; i < 4; ++i) frame(0.1f, 10, 50);
    EXPECT_EQ(ctx.tooltip(), nullptr);
    frame(0.1f, 10, 50);
    ASSERT_NE(ctx.tooltip(), nullptr);
    EXPECT_EQ(ctx.tooltip()->content->children[0]->text(), "second");

    // Twenty frames are two seconds, four times the delay, so a tooltip that was merely late would
    // show up.
    for (int i = 0; i < 20; ++i) frame(0.1f, 10, 90); // no tooltip text
    EXPECT_EQ(ctx.tooltip(), nullptr);
}

TEST_F(ContextTest, ToastsStackNewestLowestAndClosedOnesDoNotCount) {
    Overlay* oldest = ctx.addLayer(std::make_unique<Toast>("one", 3.0f));
    Overlay* closed = ctx.addLayer(std::make_unique<Toast>("two", 3.0f));
    Overlay* newest = ctx.addLayer(std::make_unique<Toast>("three", 3.0f));
    closed->state = Overlay::Closed;
    closed->onClose = nullptr;
    frame();
    // Indexes count from the newest toast at 0. The closed one in the middle is skipped, so the
    // oldest gets 1 instead of 2.
    EXPECT_EQ(oldest->stackIndex, 1);
    EXPECT_EQ(newest->stackIndex, 0);
    // The frame has destroyed the closed layer, so its pointer must not be read from here on.
    EXPECT_EQ(ctx.layers().size(), 2u) << "the closed layer was removed after painting";
}

TEST_F(ContextTest, PressOutsideAModalClosesItAndReachesNothingBelow) {
    auto modal = makeModal();
    modal->setContent(std::make_unique<Recorder>(log, "panel", 100, 100));
    Overlay* m = ctx.addLayer(std::move(modal));
    frame();
    // The 100 x 100 panel is centred in 800 x 600 and covers x 350 to 450 and y 250 to 350. The
    // point 10, 10 is outside it and over a.
    ctx.handleEvent(pointer(InputEvent::ButtonDown, 10, 10));
    EXPECT_EQ(m->state, Overlay::Closing);
    EXPECT_FALSE(logged("a:down"));
}

TEST_F(ContextTest, PassThroughLayerLetsOutsidePressesReachWidgetsBelow) {
    auto modal = makeModal();
    modal->passThrough = true;
    modal->setContent(std::make_unique<Recorder>(log, "panel", 100, 100));
    Overlay* m = ctx.addLayer(std::move(modal));
    frame();
    ctx.handleEvent(pointer(InputEvent::ButtonDown, 10, 10));
    EXPECT_TRUE(logged("a:down"));
    EXPECT_NE(m->state, Overlay::Closing);
    // The release ends a's capture of the pointer, so that the next press is aimed afresh and can
    // reach the panel.
    ctx.handleEvent(pointer(InputEvent::ButtonUp, 10, 10));
    ctx.handleEvent(pointer(InputEvent::ButtonDown, 400, 300)); // the panel is centred in 800 x 600
    EXPECT_TRUE(logged("panel:down"));
}

TEST_F(ContextTest, SetRootDropsLayersAndFocusWithoutCallingDestroyedWidgets) {
    auto menu = makeMenu();
    auto* row = static_cast<Recorder*>(menu->items->addChild(std::make_unique<Recorder>(log, "row")));
    ctx.addLayer(std::move(menu));
    frame();
    ctx.setFocus(w[0]);
    // Replaces the tree while one of its widgets has the focus. That widget must go without a
    // focus callback; the log outlives it, so a stray "blur" would be seen.
    ctx.setRoot(makeBox());
    EXPECT_TRUE(ctx.layers().empty());
    EXPECT_EQ(ctx.focused(), nullptr);
    EXPECT_FALSE(logged("a:blur"));
    (void)row;
}

TEST_F(ContextTest, RemovingAClosedLayerForgetsFocusInsideIt) {
    auto menu = makeMenu();
    Widget* row = menu->addItem("One", nullptr);
    Overlay* m = ctx.addLayer(std::move(menu));
    frame();
    ctx.setFocus(row);
    m->close();
    // close only starts the closing, so frames must run until the layer is gone. The limit of 120
    // frames, about 1.9 s, turns a layer that never goes into a failure instead of a hang.
    for (int i = 0; i < 120 && !ctx.layers().empty(); ++i) frame();
    EXPECT_TRUE(ctx.layers().empty());
    EXPECT_EQ(ctx.focused(), nullptr);
}

TEST_F(ContextTest, TheFrameThatRemovesALayerAsksForOneMoreThenRests) {
    // A dialog's close callback runs as the layer goes, after the frame's own work; what it changed (a reloaded
    // list, the keyboard given back) is drawn only if one more frame follows.
    Overlay* dialog = ctx.addLayer(makeModal());
    frame();
    bool closedCallbackRan = false;
    dialog->onClose = [&] { closedCallbackRan = true; };
    dialog->close();
    // The loop stops right after the frame that removed the layer, so the isAnimating check below
    // sees the state that very frame left behind.
    for (int i = 0; i < 120 && !ctx.layers().empty(); ++i) frame();
    ASSERT_TRUE(closedCallbackRan);
    ASSERT_TRUE(ctx.layers().empty());
    EXPECT_TRUE(ctx.isAnimating()) << "the frame that removed the layer asks for the next one";
    frame();
    EXPECT_FALSE(ctx.isAnimating()) << "and only for one";
}

TEST_F(ContextTest, CurrentContextIsSetOnlyWhileHandlingEvents) {
    Context* seen = nullptr;
    auto root = makeBox();
    // The handler notes the current context at the moment it runs; the check after handleEvent
    // then shows that the pointer is cleared again.
    auto* b = static_cast<Button*>(root->addChild(std::make_unique<Button>("Go", [&] { seen = Context::current(); })));
    ctx.setRoot(std::move(root));
    frame();
    ctx.setFocus(b);
    ctx.handleEvent(key(KeyEnter));
    EXPECT_EQ(seen, &ctx);
    EXPECT_EQ(Context::current(), nullptr);
}

TEST_F(ContextTest, MenuRowRunsItsActionAndClosesTheMenu) {
    int runs = 0;
    auto menu = makeMenu();
    // The anchor is close to the lower right corner, only 20 px above the bottom edge, so a menu
    // laid out from there would leave the window.
    menu->anchorX = 700;
    menu->anchorY = 580;
    Widget* withAction = menu->addItem("Run", [&] { ++runs; });
    Overlay* m = ctx.addLayer(std::move(menu));
    // About one second of frames lets the opening finish, so the row bounds read below are those
    // the pointer events will meet.
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_LE(m->panel.right(), 800.0f) << "pushed back inside the window";
    EXPECT_LE(m->panel.bottom(), 600.0f);
    const float x = withAction->bounds.x + 5, y = withAction->bounds.y + 5;
    ctx.handleEvent(pointer(InputEvent::ButtonDown, x, y));
    ctx.handleEvent(pointer(InputEvent::ButtonUp, x, y));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(m->state, Overlay::Closing);
}

} // namespace
} // namespace lumo

namespace lumo {
namespace {

TEST(ContextLifetimeTest, AClickHandlerMayReplaceTheTreeThatHoldsIt) {
    test::FakeRenderer r;
    Context ctx;
    std::string seen;
    auto root = makeBox();
    root->crossAlign = Box::Start;
    // The handler keeps using its own captures after the tree holding it has been replaced.
    addButton(*root, "Rebuild", [&ctx, &seen, tag = std::string(64, 'k')] {
        // Destroys the button, and with it the stored handler, while that handler is running.
        // Reading tag afterwards works only if the running handler is kept alive until it returns.
        ctx.setRoot(makeBox());
        seen = tag;
    });
    ctx.setRoot(std::move(root));
    ctx.frame(r, 0.016f, -1, -1);
    InputEvent e;
    e.type = InputEvent::ButtonDown;
    e.x = e.y = 5;
    ctx.handleEvent(e);
    e.type = InputEvent::ButtonUp;
    ctx.handleEvent(e);
    EXPECT_EQ(seen, std::string(64, 'k'));
    EXPECT_TRUE(ctx.root()->children.empty());
    // One more frame makes the Context lay out and paint the new tree, where a pointer kept to the
    // old one would be followed.
    ctx.frame(r, 0.016f, -1, -1);
}

TEST(ContextLifetimeTest, AClickHandlerMayClearItsParentsChildren) {
    test::FakeRenderer r;
    Context ctx;
    auto root = makeBox();
    root->crossAlign = Box::Start;
    Box* list = addBox(*root);
    int clicks = 0;
    Button* b = addButton(*list, "Remove all", [&ctx, list, &clicks] {
        // Removes the button whose click is being handled, which also has the focus. The list
        // itself stays, since the root owns it.
        ctx.clearChildren(*list);
        ++clicks;
    });
    ctx.setRoot(std::move(root));
    ctx.frame(r, 0.016f, -1, -1);
    ctx.setFocus(b);
    InputEvent e;
    e.type = InputEvent::KeyPress;
    e.key = KeyEnter;
    ctx.handleEvent(e);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(list->children.empty());
    EXPECT_EQ(ctx.focused(), nullptr) << "focus inside the removed children is forgotten";
}

TEST(ContextLifetimeTest, ACloseHookMayClearTheLayersDuringAFrame) {
    test::FakeRenderer r;
    Context ctx;
    ctx.setRoot(makeBox());
    Overlay* toast = ctx.addLayer(std::make_unique<Toast>("bye", 0.0f));
    // The second toast gives the frame another layer to go on to after the hook has emptied the
    // list it was walking.
    ctx.addLayer(std::make_unique<Toast>("other", 0.0f));
    // The hook destroys its own toast along with the other, so neither pointer may be used once
    // the frames have run.
    toast->onClose = [&ctx] { ctx.clearLayers(); };
    toast->close();
    for (int i = 0; i < 5; ++i) ctx.frame(r, 0.016f, -1, -1);
    EXPECT_TRUE(ctx.layers().empty());
}

} // namespace
} // namespace lumo
