#include "lumo/ViewHost.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/LumoHost.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Toast.h"
#include "lumo/text/TextField.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

class ViewHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.setRoot(makeBox());
        view.build = [this] {
            ++builds;
            auto b = makeBox();
            addLabel(*b, "build " + std::to_string(builds), 1.0f);
            return b;
        };
        host.add(view);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            host.frame();
            ctx.frame(r, 1 / 60.0f, -1, -1);
        }
    }
    std::string shownText() const { return view.hostOverlay->content->children[0]->text(); }

    test::FakeRenderer r;
    Context ctx;
    ViewHost host{ctx};
    CallbackLumoHost view{"demo", "Demo"};
    int builds = 0;
};

TEST_F(ViewHostTest, DirtyWaitsUntilOpenAndOpeningBuildsAFreshModalScene) {
    view.dirty = true;
    frames(2);
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(&view.context(), &ctx);
    view.open = true;
    frames(1);
    EXPECT_EQ(builds, 1);
    EXPECT_FALSE(view.dirty);
    ASSERT_NE(view.hostOverlay, nullptr);
    EXPECT_NE(dynamic_cast<Modal*>(view.hostOverlay), nullptr);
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
    EXPECT_EQ(view.hostOverlay, layer);
    EXPECT_EQ(shownText(), "build 2");
    EXPECT_EQ(layer->children.size(), 1u);
}

// A background result that rebuilds the scene must not take the keyboard away from the field being typed into,
// nor hand it to another field that the rebuild moved into its place.
TEST_F(ViewHostTest, RebuildKeepsTheFocusedFieldAndItsCaretUnlessAnotherFieldTookItsPlace) {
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
    auto fieldAt = [&](size_t i) { return static_cast<TextField*>(view.hostOverlay->content->children[i].get()); };
    TextField* portField = fieldAt(1);
    ctx.setFocus(portField);
    portField->buffer.setSelection(0, 1);

    view.dirty = true;
    frames(1);
    TextField* rebuilt = fieldAt(1);
    ASSERT_NE(rebuilt, portField);
    EXPECT_EQ(ctx.focused(), rebuilt);
    EXPECT_EQ(rebuilt->buffer.anchor, 0u);
    EXPECT_EQ(rebuilt->buffer.caret, 1u);

    InputEvent typed;
    typed.type = InputEvent::TextInput;
    typed.text = "0";
    ctx.handleEvent(typed);
    EXPECT_EQ(port, "02");

    // A row appears above: the host name field now stands where the port field was.
    statusRow = true;
    view.dirty = true;
    frames(1);
    EXPECT_EQ(ctx.focused(), nullptr);
}

TEST_F(ViewHostTest, OutsideClickClosesTheViewOnceTheLayerHasFaded) {
    view.open = true;
    frames(60);
    InputEvent press;
    press.type = InputEvent::ButtonDown;
    press.x = 5;
    press.y = 5;
    ctx.handleEvent(press);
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
    EXPECT_EQ(view.hostOverlay->state, Overlay::Open);
}

TEST_F(ViewHostTest, ClearingOpenClosesWithAnimationAndDropsTheOverlayAtOnce) {
    view.open = true;
    frames(60);
    Overlay* layer = view.hostOverlay;
    view.open = false;
    frames(1);
    EXPECT_EQ(view.hostOverlay, nullptr);
    ASSERT_EQ(ctx.layers().size(), 1u);
    EXPECT_EQ(layer->state, Overlay::Closing);
    frames(120);
    EXPECT_TRUE(ctx.layers().empty());
    EXPECT_FALSE(view.active);
}

TEST(LumoHostTest, EmptyFactoryGivesAColumnAndHideClearsTheOwnContextsLayers) {
    LumoHost v("plain", "Plain", 0);
    auto scene = v.buildScene();
    auto* box = dynamic_cast<Box*>(scene.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->direction, Box::Column);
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
