// The shell's banner slot: shown and hidden by its show test, rebuilt only when empty or when its key changes,
// 44 high at the top of the main column under the menu strip, and emptied and forgetting the keyboard focus when
// it hides.
#include "shell/AppShell.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/SplitLayout.h"
#include "tests/lumo/FakeRenderer.h"
#include "tests/lumo/FindWidget.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

using test::findWidget;

// The banner's three callbacks read and count in the fixture's own fields. A test sets show or
// key, runs some frames and looks at the slot and the counters.
class AppShellBannerTest : public ::testing::Test {
public:
    AppShellBannerTest() {
        r.width = 1200;
        r.height = 800;
        shell.setMenuStrip(
            [] {
                auto strip = std::make_unique<lumo::Widget>();
                strip->height = kStripHeight;
                return strip;
            },
            {});
        shell.setBanner([this] { return show; },
                        [this] {
                            ++keyAsks;
                            // Compares and remembers in one go, so a change is reported once. The
                            // first call reports one too, since lastKey starts empty.
                            const bool changed = key != lastKey;
                            lastKey = key;
                            return changed;
                        },
                        [this] {
                            ++builds;
                            auto banner = lumo::makeBox();
                            banner->direction = lumo::Box::Row;
                            lumo::addButton(*banner, "Update " + key, [] {});
                            return banner;
                        });
    }
    // The shell's frame runs first and settles the slot; the context's frame then lays out and
    // draws. One round is therefore enough for a change to show in the bounds.
    void frames(int n = 1) {
        for (int i = 0; i < n; ++i) {
            shell.frame(nullptr, 1 / 60.0f);
            r.beginFrame(0);
            ctx.frame(r, 1 / 60.0f, -1, -1);
        }
    }
    // Null when there is no slot or the slot is empty. A rebuild replaces the banner, so tests ask
    // again instead of keeping the pointer.
    lumo::Widget* banner() const {
        auto* slot = shell.bannerSlot();
        return slot && !slot->children.empty() ? slot->children.front().get() : nullptr;
    }

    static constexpr float kStripHeight = 24;
    lumo::test::FakeRenderer r;
    lumo::Context ctx;
    bool show = false;
    std::string key = "0.31", lastKey;
    int keyAsks = 0, builds = 0;
    // Declared last and so destroyed first: it holds a reference to the context, and its callbacks
    // use the fields above.
    AppShell shell{ctx};
};

TEST_F(AppShellBannerTest, SlotShowsAtTheTopOfTheMainColumnAndHidesWithItsTest) {
    frames(2);
    // The slot itself stays from frame to frame while its content comes and goes, so this pointer
    // serves for the whole test.
    lumo::Box* slot = shell.bannerSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->visible) << "hidden at first";
    EXPECT_EQ(builds, 0) << "nothing is built while hidden";
    EXPECT_EQ(keyAsks, 2) << "the key is asked every frame, shown or not";
    auto* split = findWidget<SplitLayout>(ctx.root());
    ASSERT_NE(split, nullptr);
    EXPECT_FLOAT_EQ(split->bounds.y, kStripHeight) << "the work area starts under the menu strip";

    show = true;
    frames(2);
    ASSERT_TRUE(slot->visible);
    lumo::Widget* column = slot->parent;
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->children.front().get(), slot) << "the slot is the main column's first child";
    EXPECT_FLOAT_EQ(slot->bounds.y, kStripHeight);
    EXPECT_FLOAT_EQ(slot->bounds.h, 44);
    EXPECT_FLOAT_EQ(slot->bounds.w, 1200);
    // The strip's 24 plus the banner's 44 put the work area at 68; once the banner hides it
    // returns to 24.
    EXPECT_FLOAT_EQ(split->bounds.y, kStripHeight + 44) << "the work area moves down under the banner";
    ASSERT_NE(banner(), nullptr);
    EXPECT_EQ(banner()->flex, 1);
    EXPECT_FLOAT_EQ(banner()->bounds.h, 44) << "the banner fills the slot";
    EXPECT_EQ(builds, 1);

    show = false;
    frames();
    EXPECT_FALSE(slot->visible);
    EXPECT_FLOAT_EQ(split->bounds.y, kStripHeight);
}

TEST_F(AppShellBannerTest, RebuiltOnlyWhenTheKeyChangesWhileShown) {
    show = true;
    frames(5);
    EXPECT_EQ(builds, 1) << "an unchanged key keeps the banner";

    key = "!0.31";
    frames();
    EXPECT_EQ(builds, 2);
    ASSERT_NE(banner(), nullptr);
    EXPECT_EQ(shell.bannerSlot()->children.size(), 1u) << "the old banner left the slot";
    EXPECT_NE(findWidget<lumo::Button>(banner())->label.find("!0.31"), std::string::npos);

    // A key change while hidden builds nothing, but the banner shown again is the new one, not the one that hid.
    show = false;
    frames();
    EXPECT_TRUE(shell.bannerSlot()->children.empty());
    key = "0.32";
    frames();
    // The new key is asked for and remembered during this hidden frame, so it no longer counts as
    // changed when the banner returns. The third build happens because hiding emptied the slot,
    // and the frames after it add no more.
    EXPECT_EQ(builds, 2);
    show = true;
    frames(3);
    EXPECT_EQ(builds, 3);
    ASSERT_NE(banner(), nullptr);
    EXPECT_NE(findWidget<lumo::Button>(banner())->label.find("0.32"), std::string::npos);
}

TEST_F(AppShellBannerTest, HidingForgetsTheFocusInsideTheBanner) {
    show = true;
    frames(2);
    auto* button = findWidget<lumo::Button>(banner());
    ASSERT_NE(button, nullptr);
    // The focused button lives inside the banner, which is destroyed on hiding. A focus left
    // behind would point at a deleted widget.
    ctx.setFocus(button);
    ASSERT_EQ(ctx.focused(), button);
    show = false;
    frames();
    EXPECT_EQ(ctx.focused(), nullptr);
}

TEST_F(AppShellBannerTest, NoSlotWithoutABanner) {
    // Replaces the fixture's banner with empty callbacks before the first frame has run, so no
    // slot is made and the work area sits right under the strip.
    shell.setBanner({}, {}, {});
    frames();
    EXPECT_EQ(shell.bannerSlot(), nullptr);
    auto* split = findWidget<SplitLayout>(ctx.root());
    ASSERT_NE(split, nullptr);
    EXPECT_FLOAT_EQ(split->bounds.y, kStripHeight);
}

} // namespace
} // namespace ovrin
