/*
 * Checks how a combo box changes its selection by key, by value and through its menu, and when it
 * tells its listener. The keyboard and menu paths report a selection that really changed, while
 * setting it by value from code stays silent. An index of -1 stands for no selection. The menu
 * tests need a context, because the menu is a layer that the combo can add only while an event is
 * being dispatched.
 */
#include "lumo/controls/Combo.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/MenuItem.h"
#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// handled is what onKey returns, and reported says whether onChange fires. They differ at the ends
// of the list, where the key is consumed but nothing changes.
struct ComboKeyCase {
    const char* name;
    size_t options;
    int start;
    int key;
    bool handled;
    int expect;
    bool reported;
};

class ComboKeyTest : public ::testing::TestWithParam<ComboKeyCase> {};

TEST_P(ComboKeyTest, StepsThroughTheOptions) {
    const auto& c = GetParam();
    std::vector<std::string> opts;
    for (size_t i = 0; i < c.options; ++i) opts.push_back("opt" + std::to_string(i));
    Combo combo(opts, c.start);
    std::vector<std::pair<int, std::string>> seen;
    combo.onChange = [&](int i, const std::string& t) { seen.emplace_back(i, t); };
    EXPECT_EQ(combo.onKey(c.key, false, false, false), c.handled) << c.name;
    EXPECT_EQ(combo.selected, c.expect) << c.name;
    if (c.reported) {
        // Stops here if there was no report, since the next line reads the first one.
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0], std::make_pair(c.expect, "opt" + std::to_string(c.expect))) << c.name;
    } else {
        EXPECT_TRUE(seen.empty()) << c.name;
    }
}

// From no selection, up and down both go to the first option. At either end the selection stays
// put and does not wrap round. With no options the key is left unhandled, so -1 is never turned
// into an index.
INSTANTIATE_TEST_SUITE_P(Combo, ComboKeyTest, ::testing::Values(
    ComboKeyCase{"down from nothing selects 0", 3, -1, KeyDown, true, 0, true},
    ComboKeyCase{"up from nothing selects 0", 3, -1, KeyUp, true, 0, true},
    ComboKeyCase{"down", 3, 0, KeyDown, true, 1, true},
    ComboKeyCase{"up on the first", 3, 0, KeyUp, true, 0, false},
    ComboKeyCase{"down on the last", 3, 2, KeyDown, true, 2, false},
    ComboKeyCase{"no options", 0, -1, KeyDown, false, -1, false},
    ComboKeyCase{"other keys", 3, 1, KeyLeft, false, 1, false}));

TEST(ComboTest, PlaceholderTextAndSelectByValue) {
    Combo combo({"ssh", "sftp", "ssh"}, -1);
    EXPECT_EQ(combo.text(), "Select...");
    // The placeholder is for display; code that asks for the selected text gets an empty string.
    EXPECT_EQ(combo.selectedText(), "");
    test::FakeRenderer r;
    combo.layout(r, Rect{0, 0, 100, 30});
    r.beginFrame(0);
    combo.paint(r, Theme{});
    const auto* placeholder = r.findText("Select...");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->color, 0xFFA0908Cu);

    bool reported = false;
    combo.onChange = [&](int, const std::string&) { reported = true; };
    EXPECT_TRUE(combo.selectByValue("ssh"));
    // "ssh" occurs at 0 and 2, and the first match wins.
    EXPECT_EQ(combo.selected, 0);
    EXPECT_FALSE(combo.selectByValue("telnet"));
    // A value that is not in the list leaves the earlier selection in place.
    EXPECT_EQ(combo.selected, 0);
    EXPECT_FALSE(reported);
    EXPECT_EQ(combo.text(), "ssh");
}

TEST(ComboTest, LongOptionIsClippedBeforeTheArrow) {
    Combo combo({"a rather long option name"}, 0);
    test::FakeRenderer r;
    combo.layout(r, Rect{10, 20, 100, 30});
    r.beginFrame(0);
    combo.paint(r, Theme{});
    const auto* t = r.findText("a rather long option name");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->clipped);
    // The clip is inset by 2 on the left, top and bottom. It ends at x = 84, which keeps 26 pixels
    // free for the arrow up to the right edge at 110. The text would need 25 * 9.8 = 245 pixels.
    EXPECT_EQ(t->clip, (Rect{12, 22, 72, 26}));
    EXPECT_FALSE(r.ofOp(test::FakeRenderer::Op::Mesh).back().clipped);  // the arrow
}

TEST(ComboTest, MeasureFitsTheWidestText) {
    Combo combo({"ab", "abcdefghijklmnop"}, 0);
    test::FakeRenderer r;
    const Size s = combo.measure(r, 0, 0);
    // The 16-character option sets the width although "ab" is selected: 156.8 + 38 = 194.8. The
    // combo therefore keeps its size when the selection changes.
    EXPECT_FLOAT_EQ(s.w, 7 * 16 * 1.4f + 38);
    EXPECT_FLOAT_EQ(s.h, lineHeight(1.4f) + 14);
}

class ComboMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto root = makeBox();
        root->setPadding(10);
        // Stops the root from stretching the combo, so its bounds follow its own measured size.
        root->crossAlign = Box::Start;
        combo = static_cast<Combo*>(root->addChild(std::make_unique<Combo>(std::vector<std::string>{"one", "two"}, 0)));
        combo->onChange = [this](int i, const std::string&) { changes.push_back(i); };
        ctx.setRoot(std::move(root));
        // Lays the combo out; the clicks below are aimed at its bounds.
        frame();
    }
    void frame() {
        r.beginFrame(0);
        ctx.frame(r, 0.016f, -1, -1);
    }
    void click(float x, float y) {
        // A click needs both events, as the control acts on a press followed by a release over it.
        ctx.handleEvent(InputEvent{.type = InputEvent::ButtonDown, .x = x, .y = y});
        ctx.handleEvent(InputEvent{.type = InputEvent::ButtonUp, .x = x, .y = y});
    }
    test::FakeRenderer r;
    Context ctx;
    Combo* combo = nullptr;
    std::vector<int> changes;
};

TEST_F(ComboMenuTest, ClickOpensAMenuBelowAndChoosingReportsOnlyChanges) {
    click(combo->bounds.x + 5, combo->bounds.y + 5);
    ASSERT_EQ(ctx.layers().size(), 1u);
    auto* menu = dynamic_cast<Menu*>(ctx.layers()[0].get());
    ASSERT_NE(menu, nullptr);
    EXPECT_FLOAT_EQ(menu->anchorY, combo->bounds.bottom() + 4);
    // The menu is at least as wide as the combo, so the two edges line up even with short options.
    EXPECT_FLOAT_EQ(menu->minWidth, combo->bounds.w);
    ASSERT_EQ(menu->items->children.size(), 2u);
    menu->items->children[0]->onClick();  // the current option
    EXPECT_TRUE(changes.empty());
    // Option 0 was already selected and gave no report; option 1 differs, so its index arrives
    // once.
    menu->items->children[1]->onClick();
    EXPECT_EQ(changes, std::vector<int>{1});
    EXPECT_EQ(combo->selected, 1);
}

TEST_F(ComboMenuTest, NoMenuOutsideDispatchOrWithoutOptions) {
    // Called outside event dispatch, the combo has no context to add a layer to, so the call does
    // nothing.
    combo->openMenu();
    EXPECT_TRUE(ctx.layers().empty());
    // With the list emptied, even a real click must not open an empty menu.
    combo->options.clear();
    click(combo->bounds.x + 5, combo->bounds.y + 5);
    EXPECT_TRUE(ctx.layers().empty());
}

} // namespace
} // namespace lumo
