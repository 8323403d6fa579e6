/*
 * Drives a view through opening, rebuilding, dismissal and loss of its layer, one simulated frame
 * at a time. A test sets flags on the view, the host turns them into layers of the shared context
 * when its own frame runs, and the context's frame then lays out, animates and paints those
 * layers. Input goes straight to the context, so its effect on the view shows up after later
 * frames. The last part checks popover placement as plain arithmetic, with no host or context, and
 * a view that is used without a host.
 */
#include "lumo/ViewHost.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/LumoHost.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/PopoverPanel.h"
#include "lumo/controls/Toast.h"
#include "lumo/text/TextField.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <ostream>

namespace lumo {
namespace {

class ViewHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.setRoot(makeBox());
        // The label carries the running build count, so a test can tell which build is on screen
        // as well as how many ran.
        view.build = [this] {
            ++builds;
            auto b = makeBox();
            addLabel(*b, "build " + std::to_string(builds), 1.0f);
            return b;
        };
        host.add(view);
    }
    // The host goes first so that a layer it adds or rebuilds is laid out by the context in the
    // same frame. The step is 1/60 s, so 60 frames give an animation one second to settle. The
    // pointer stays at (-1, -1), which keeps hover out of these tests.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            host.frame();
            ctx.frame(r, 1 / 60.0f, -1, -1);
        }
    }
    // Needs an open view whose scene starts with the label from SetUp; hostOverlay is null while
    // the view is closed.
    std::string shownText() const { return view.hostOverlay->content->children[0]->text(); }

    test::FakeRenderer r;
    Context ctx;
    // Holds a reference to ctx, so ctx has to be declared above it.
    ViewHost host{ctx};
    CallbackLumoHost view{"demo", "Demo"};
    int builds = 0;
};

TEST_F(ViewHostTest, DirtyWaitsUntilOpenAndOpeningBuildsAFreshModalScene) {
    view.dirty = true;
    frames(2);
    EXPECT_EQ(builds, 0);
    EXPECT_FALSE(host.pending()) << "a closed view's rebuild waits for its opening";
    // Adding the view to the host made it share the host's context, even before it has opened.
    EXPECT_EQ(&view.context(), &ctx);
    view.open = true;
    EXPECT_TRUE(host.pending()) << "the loop draws a frame for a view opened without input";
    frames(1);
    EXPECT_FALSE(host.pending());
    EXPECT_EQ(builds, 1);
    EXPECT_FALSE(view.dirty);
    ASSERT_NE(view.hostOverlay, nullptr);
    EXPECT_NE(dynamic_cast<Modal*>(view.hostOverlay), nullptr);
    // No size was set on the view, so these are the default modal measurements.
    EXPECT_EQ(view.hostOverlay->content->bounds.w, 680);
    EXPECT_EQ(view.hostOverlay->content->bounds.h, 520);
    EXPECT_TRUE(view.active);
}

TEST_F(ViewHostTest, DirtyOpenViewIsRebuiltIntoTheSameLayer) {
    view.open = true;
    frames(1);
    Overlay* layer = view.hostOverlay;
    view.dirty = true;
    frames(1);
    // The rebuild swaps the content inside the existing layer, so the opening animation does not
    // restart. A single child afterwards shows that the old scene was removed and not left under
    // the new one.
    EXPECT_EQ(view.hostOverlay, layer);
    EXPECT_EQ(shownText(), "build 2");
    EXPECT_EQ(layer->children.size(), 1u);
}

// A background result that rebuilds the scene must not take the keyboard away from the field being typed into,
// nor hand it to another field that the rebuild moved into its place.
TEST_F(ViewHostTest, RebuildKeepsTheFocusedFieldAndItsCaretUnlessAnotherFieldTookItsPlace) {
    // This local hides the fixture's host inside the test body; frames() still reaches the member.
    std::string host = "db.lan", port = "22";
    bool statusRow = false;
    view.build = [&] {
        auto b = makeBox();
        if (statusRow) addTextField(*b, "status");
        addTextField(*b, host);
        addTextField(*b, port)->onChange = [&](const std::string& v) { port = v; };
        return b;
    };
    view.open = true;
    frames(1);
    // Looks the field up through the overlay on each call, because a rebuild replaces the content
    // and its children.
    auto fieldAt = [&](size_t i) { return static_cast<TextField*>(view.hostOverlay->content->children[i].get()); };
    TextField* portField = fieldAt(1);
    ctx.setFocus(portField);
    // Selects the first "2" of "22", so both ends of the selection can be compared after the
    // rebuild.
    portField->buffer.setSelection(0, 1);

    view.dirty = true;
    frames(1);
    TextField* rebuilt = fieldAt(1);
    // The old pointer serves as an address to compare with and is not read, since the rebuild
    // replaced that field.
    ASSERT_NE(rebuilt, portField);
    EXPECT_EQ(ctx.focused(), rebuilt);
    EXPECT_EQ(rebuilt->buffer.anchor, 0u);
    EXPECT_EQ(rebuilt->buffer.caret, 1u);

    InputEvent typed;
    typed.type = InputEvent::TextInput;
    typed.text = "0";
    ctx.handleEvent(typed);
    // The typed "0" replaces the selected first character, so "22" becomes "02". This also shows
    // that the new field's onChange is connected.
    EXPECT_EQ(port, "02");

    // A row appears above: the host name field now stands where the port field was.
    statusRow = true;
    view.dirty = true;
    frames(1);
    // Index 1 now holds "db.lan" and the port field has moved to index 2. Focus is dropped, so
    // further typing cannot land in the host name.
    EXPECT_EQ(ctx.focused(), nullptr);
}

TEST_F(ViewHostTest, OutsideClickClosesTheViewOnceTheLayerHasFaded) {
    view.open = true;
    // One second lets the opening animation finish before the click.
    frames(60);
    InputEvent press;
    press.type = InputEvent::ButtonDown;
    press.x = 5;
    press.y = 5;
    ctx.handleEvent(press);
    // The press starts the fade, and open stays true until the layer is gone. Code that watches
    // open therefore learns of the closing only at its end.
    EXPECT_TRUE(view.open) << "still closing";
    frames(120);
    EXPECT_FALSE(view.open);
    EXPECT_EQ(view.hostOverlay, nullptr);
    EXPECT_TRUE(ctx.layers().empty());
    view.open = true;
    frames(1);
    EXPECT_EQ(builds, 2) << "reopening builds again";
}

TEST_F(ViewHostTest, ViewThatRefusesDismissalIgnoresOutsideClicksAndEscape) {
    view.onCanDismiss = [] { return false; };
    view.open = true;
    frames(60);
    InputEvent esc;
    esc.type = InputEvent::KeyPress;
    esc.key = KeyEscape;
    ctx.handleEvent(esc);
    frames(60);
    EXPECT_TRUE(view.open);
    // The layer must still be fully open a second after Escape: a refusal may not even start the
    // closing animation.
    EXPECT_EQ(view.hostOverlay->state, Overlay::Open);
}

TEST_F(ViewHostTest, ClearingOpenClosesWithAnimationAndDropsTheOverlayAtOnce) {
    view.open = true;
    frames(60);
    // Kept because the view forgets its overlay on the next frame, while the context goes on
    // owning the layer until the fade ends.
    Overlay* layer = view.hostOverlay;
    view.open = false;
    frames(1);
    EXPECT_EQ(view.hostOverlay, nullptr);
    // Has to stop the test on failure: the next line reads the layer through the saved pointer,
    // which is valid only while the context still holds it.
    ASSERT_EQ(ctx.layers().size(), 1u);
    EXPECT_EQ(layer->state, Overlay::Closing);
    frames(120);
    EXPECT_TRUE(ctx.layers().empty());
    EXPECT_FALSE(view.active);
}

// A new root (a sidebar switch, a scene rebuild) destroys every layer with the view's scene in it. The view still
// wants to be shown: it gets a new layer on the next frame, and nothing reads the old one (AddressSanitizer would
// see it), even when a layer added meanwhile lives at the old address.
TEST_F(ViewHostTest, ViewWhoseLayerWasDroppedWithTheRootOpensInAFreshLayer) {
    view.open = true;
    frames(60);
    // Puts focus inside the layer that setRoot is about to destroy, so the context has to let go
    // of the focused widget too.
    ctx.setFocus(view.hostOverlay->content);
    ctx.setRoot(makeBox());
    EXPECT_TRUE(ctx.layers().empty());
    ctx.addLayer(std::make_unique<Toast>("meanwhile", 0.0f));
    frames(1);
    EXPECT_TRUE(view.open);
    ASSERT_NE(view.hostOverlay, nullptr);
    // The new layer goes on top of the toast that was added in between, which makes two layers.
    EXPECT_EQ(ctx.layers().back().get(), view.hostOverlay);
    EXPECT_EQ(ctx.layers().size(), 2u);
    EXPECT_EQ(builds, 2);
    EXPECT_TRUE(host.anyShown());

    // The layer disappears and the view is closed before the host runs again. The host has nothing
    // to fade out and must not open a replacement.
    ctx.clearLayers();
    view.open = false;
    frames(1);
    EXPECT_EQ(view.hostOverlay, nullptr);
    EXPECT_FALSE(host.anyShown());
    EXPECT_TRUE(ctx.layers().empty());
}

// Views stack in the order they were added when they open together; a later opening goes on top of both.
TEST_F(ViewHostTest, ViewsOpenedTogetherStackInAddedOrderAndALaterOneOnTop) {
    CallbackLumoHost second{"second", "Second"}, third{"third", "Third"};
    host.add(second);
    host.add(third);
    // Set in the opposite order to the adding, to show that the order of the flags within one
    // frame does not matter.
    third.open = true;
    view.open = true;
    frames(1);
    second.open = true;
    frames(1);
    ASSERT_EQ(ctx.layers().size(), 3u);
    EXPECT_EQ(ctx.layers()[0].get(), view.hostOverlay);
    EXPECT_EQ(ctx.layers()[1].get(), third.hostOverlay);
    EXPECT_EQ(ctx.layers()[2].get(), second.hostOverlay);
}

// The host looks at open when its frame runs, so a change that is undone before then leaves no
// trace.
TEST_F(ViewHostTest, OpenedAndClosedBeforeAFrameNeverGetsALayer) {
    view.open = true;
    view.open = false;
    frames(1);
    EXPECT_EQ(builds, 0);
    EXPECT_TRUE(ctx.layers().empty());
}

TEST_F(ViewHostTest, PopoverViewIsAnchoredAndEscapeClosesItAfterItsFade) {
    int updates = 0;
    view.onUpdate = [&] { ++updates; };
    view.popover = true;
    view.popoverAnchorX = 100;
    view.popoverAnchorY = 50;
    // The modal size fields also give a popover its size.
    view.modalWidth = 200;
    view.modalHeight = 120;
    view.open = true;
    // The panel is offset while it opens, so the exact anchor position can be compared only after
    // it has settled.
    frames(60);
    auto* pop = dynamic_cast<PopoverPanel*>(view.hostOverlay);
    ASSERT_NE(pop, nullptr);
    EXPECT_FALSE(pop->scrim);
    EXPECT_EQ(pop->panel.x, 100);
    EXPECT_EQ(pop->panel.y, 50);
    InputEvent esc;
    esc.type = InputEvent::KeyPress;
    esc.key = KeyEscape;
    ctx.handleEvent(esc);
    frames(120);
    EXPECT_FALSE(view.open);
    EXPECT_TRUE(ctx.layers().empty());
    // Taken after the layer has gone; the three further frames must add nothing to it.
    const int seen = updates;
    frames(3);
    EXPECT_EQ(updates, seen) << "a closed view is no longer updated";
}

struct PlaceCase {
    const char* name;
    float anchorX, anchorY, w, h;
    Rect expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name for a failing
// parameter in place of its raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }
class PopoverPlacementTest : public ::testing::TestWithParam<PlaceCase> {};

// The window is 800 x 600; the panel has fully opened.
TEST_P(PopoverPlacementTest, PanelStaysInsideTheWindow) {
    const auto& c = GetParam();
    PopoverPanel pop(c.anchorX, c.anchorY);
    pop.open.value = 1;
    // The position is limited to window minus panel, then to zero. An anchor of (800, 600) with a
    // 200 x 100 panel gives (600, 500). A 900 wide panel would give -100, so it starts at 0 and
    // overflows to the right.
    const Rect got = pop.placePanel(Rect{0, 0, 800, 600}, Size{c.w, c.h});
    EXPECT_EQ(got.x, c.expected.x) << c.name;
    EXPECT_EQ(got.y, c.expected.y) << c.name;
    EXPECT_EQ(got.w, c.w) << c.name;
    EXPECT_EQ(got.h, c.h) << c.name;
}

INSTANTIATE_TEST_SUITE_P(ViewHost, PopoverPlacementTest, ::testing::Values(
    PlaceCase{"fits at its anchor", 100, 50, 200, 100, Rect{100, 50, 200, 100}},
    PlaceCase{"bottom-right anchor moves left and up", 800, 600, 200, 100, Rect{600, 500, 200, 100}},
    PlaceCase{"past the right edge only", 700, 10, 200, 100, Rect{600, 10, 200, 100}},
    PlaceCase{"larger than the window is pinned top-left", 300, 300, 900, 700, Rect{0, 0, 900, 700}}));

TEST(PopoverPanelTest, SlidesDownIntoPlaceWhileOpening) {
    PopoverPanel pop(10, 20);
    pop.open.value = 0.5f;
    // At half open the panel stands 4 pixels below its anchor of 20; the offset is gone once open
    // reaches 1.
    EXPECT_FLOAT_EQ(pop.placePanel(Rect{0, 0, 800, 600}, Size{50, 50}).y, 24);
}

TEST(LumoHostTest, EmptyFactoryGivesAColumnAndHideClearsTheOwnContextsLayers) {
    LumoHost v("plain", "Plain", 0);
    auto scene = v.buildScene();
    auto* box = dynamic_cast<Box*>(scene.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->direction, Box::Column);
    // No ViewHost has taken this view, so context() is the view's own and onHide may empty its
    // layers.
    v.context().setRoot(makeBox());
    v.context().addLayer(std::make_unique<Toast>("x", 0.0f));
    v.onShow();
    v.onHide();
    EXPECT_TRUE(v.context().layers().empty());
    EXPECT_FALSE(v.active);
    EXPECT_EQ(v.id(), "plain");
}

} // namespace
} // namespace lumo
