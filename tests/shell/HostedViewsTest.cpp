// Hosted views through the shell: an open view is a dialog that owns the keyboard, and it survives a sidebar
// switch that rebuilds the whole scene (every layer goes with the old root) by opening again in a fresh layer.
#include "shell/AppShell.h"

#include "app/SidebarPane.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/LumoHost.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/text/TextField.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

struct StubPane final : SidebarPane {
    std::string title() override { return "Stub"; }
    std::unique_ptr<lumo::Widget> buildContent(lumo::Context&) override { return lumo::makeBox(); }
    void update(lumo::Context&) override {}
    bool takeDirty() override { return false; }
    void onActivated() override {}
};

class HostedViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.build = [this] {
            ++builds;
            auto box = lumo::makeBox();
            field = lumo::addTextField(*box, "typed");
            return box;
        };
        view.onUpdate = [this] { ++updates; };
        shell.setSidebarPane(&first);
        shell.addHosted(&view);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            shell.frame(nullptr, 1 / 60.0f);
            r.beginFrame(0);
            ctx.frame(r, 1 / 60.0f, -1, -1);
        }
    }

    lumo::test::FakeRenderer r;
    lumo::Context ctx;
    AppShell shell{ctx};
    StubPane first, second;
    lumo::CallbackLumoHost view{"hosted", "Hosted"};
    lumo::TextField* field = nullptr;
    int builds = 0, updates = 0;
};

TEST_F(HostedViewsTest, OpenViewOwnsTheKeyboardUntilItsLayerHasGone) {
    frames(1);
    EXPECT_FALSE(shell.modalOpen());
    view.open = true;
    frames(1);
    EXPECT_TRUE(shell.modalOpen());
    EXPECT_EQ(&view.context(), &ctx);
    ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::KeyPress, .key = lumo::KeyEscape});
    frames(120);
    EXPECT_FALSE(view.open);
    EXPECT_FALSE(shell.modalOpen());
    EXPECT_TRUE(ctx.layers().empty());
}

// With the field focused inside the dialog, the sidebar switches: the old layer and its field are destroyed with
// the old scene, and the view comes back in a new layer on the next frame, never reading the old one.
TEST_F(HostedViewsTest, SidebarSwitchWithAViewOpenReopensItInAFreshLayer) {
    view.open = true;
    frames(30);
    ctx.setFocus(field);
    shell.setSidebarPane(&second);
    EXPECT_TRUE(ctx.layers().empty());
    EXPECT_EQ(ctx.focused(), nullptr);
    frames(1);
    EXPECT_TRUE(view.open);
    ASSERT_NE(view.hostOverlay, nullptr);
    EXPECT_EQ(ctx.layers().size(), 1u);
    EXPECT_EQ(builds, 2);
    EXPECT_TRUE(shell.modalOpen());
    const int seen = updates;
    frames(2);
    EXPECT_EQ(updates, seen + 2);

    view.open = false;
    frames(120);
    EXPECT_TRUE(ctx.layers().empty());
    EXPECT_FALSE(shell.modalOpen());
}

} // namespace
} // namespace ovrin
