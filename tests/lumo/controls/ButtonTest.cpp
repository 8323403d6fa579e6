/*
 * Exercises clickable controls and the spring that animates them. Some tests call a control's
 * methods directly; those that need focus, hover or a held mouse button mount it in a context and
 * send events through that. Painted colours are compared with a default theme, and the order of
 * the recorded rounded rectangles tells the parts of a control apart. The springs must land
 * exactly on their targets, because a context reports that it is animating until they do.
 */
#include "lumo/controls/Button.h"

#include "lumo/Context.h"
#include "lumo/Box.h"
#include "lumo/Theme.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/RadioButton.h"
#include "lumo/controls/Spring.h"
#include "lumo/controls/Toggle.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

using Op = test::FakeRenderer::Op;

TEST(SpringTest, SnapsWhenSettledAndDoesNotMoveWithoutTime) {
    Spring s;
    s.target = 1;
    s.update(0);
    EXPECT_EQ(s.value, 0);
    // Value and velocity are both 0.0005 from rest, close enough for update to set them exactly to
    // 1 and 0. Without that snap the spring would approach its target without reaching it and keep
    // asking for frames.
    s.value = 0.9995f;
    s.velocity = 0.0005f;
    s.update(0.016f);
    EXPECT_EQ(s.value, 1.0f);
    EXPECT_EQ(s.velocity, 0.0f);
    Spring t;
    t.target = 1;
    for (int i = 0; i < 120; ++i) t.update(1 / 60.0f);
    EXPECT_TRUE(t.isSettled());
}

TEST(ButtonTest, MeasuresTextPlusPadding) {
    test::FakeRenderer r;
    Button b("Save", nullptr);
    const Size s = b.measure(r, 0, 0);
    // The fake renderer gives each character 7 units, scaled by 1.4: four characters make 39.2,
    // and 28 of padding brings the width to 67.2.
    EXPECT_FLOAT_EQ(s.w, 4 * 7 * 1.4f + 28);
    EXPECT_FLOAT_EQ(s.h, 39.2f);
}

// A row with one button laid out at (0, 0, 100, 40) inside a Context.
class ButtonContextTest : public ::testing::Test {
protected:
    template <class W>
    W* mount(std::unique_ptr<W> w) {
        auto root = makeBox();
        // Keeps the row from stretching the widget, so the fixed 100 x 40 holds.
        root->crossAlign = Box::Start;
        w->width = 100;
        w->height = 40;
        // Taken before ownership moves to the root and then to the context; it stays valid as long
        // as that root does.
        W* raw = w.get();
        root->addChild(std::move(w));
        ctx.setRoot(std::move(root));
        // Events are matched against bounds, so one layout has to run before a test sends any.
        ctx.frame(r, 0.016f, -1, -1);
        return raw;
    }
    void enter() {
        InputEvent e;
        e.type = InputEvent::KeyPress;
        e.key = KeyEnter;
        ctx.handleEvent(e);
    }
    // Clears the recorded calls first, so the indices in ofOp start with this frame. The point
    // (50, 20) is the middle of the mounted widget.
    void paintHovered() {
        r.beginFrame(0);
        ctx.frame(r, 0.016f, 50, 20);
    }
    test::FakeRenderer r;
    Context ctx;
    Theme theme = Theme::makeDefault();
};

TEST_F(ButtonContextTest, DisabledButtonIgnoresClicksAndHoverButKeepsItsFocusRing) {
    int clicks = 0;
    Button* b = mount(std::make_unique<Button>("Go", [&] { ++clicks; }));
    ctx.setFocus(b);
    enter();
    EXPECT_EQ(clicks, 1);
    b->enabled = false;
    // The button still holds the focus, so the key does reach it; being disabled is what stops the
    // click.
    enter();
    EXPECT_EQ(clicks, 1);

    paintHovered();
    auto rects = r.ofOp(Op::RoundedRect);
    ASSERT_EQ(rects.size(), 2u) << "focus ring and body";
    EXPECT_EQ(rects[0].color, withAlpha(theme.colors.at("accent"), 110));
    EXPECT_EQ(rects[1].color, theme.colors.at("surface")) << "no hover tint while disabled";
    EXPECT_EQ(r.findText("Go")->color, theme.colors.at("textDim"));
}

TEST_F(ButtonContextTest, DangerButtonUsesTheFixedRedPair) {
    Button* b = mount(std::make_unique<Button>("Delete", nullptr));
    b->danger = true;
    paintHovered();
    // The first frame under the pointer puts the body 0.4 of the way between the two colours: the
    // lowest byte goes from 74 to 74 + 0.4 * 140 = 130. The button has no focus, so its body is
    // the first rectangle.
    EXPECT_EQ(r.ofOp(Op::RoundedRect)[0].color, lerpColor(0xFF2C284A, 0xFF4E4ED6, 0.4f));
}

TEST_F(ButtonContextTest, PressSinksTheButtonAndAnimatesBack) {
    Button* b = mount(std::make_unique<Button>("Go", nullptr));
    InputEvent down;
    down.type = InputEvent::ButtonDown;
    down.x = 50;
    down.y = 20;
    ctx.handleEvent(down);
    for (int i = 0; i < 5; ++i) ctx.frame(r, 0.016f, 50, 20);
    EXPECT_GT(b->press.value, 0.1f);
    EXPECT_TRUE(ctx.isAnimating());
    // Copies the position too, so the release happens over the button.
    InputEvent up = down;
    up.type = InputEvent::ButtonUp;
    ctx.handleEvent(up);
    for (int i = 0; i < 200; ++i) ctx.frame(r, 0.016f, 50, 20);
    // Exact equality works because the spring snaps to its target once it is close.
    EXPECT_EQ(b->press.value, 0.0f);
    EXPECT_FALSE(ctx.isAnimating());
}

TEST_F(ButtonContextTest, DisabledIconButtonShowsNoRingAndPunchesHollowsInTheBodyColour) {
    auto* ib = mount(std::make_unique<ovrin::IconButton>(ovrin::Icon::Copy, "Copy", nullptr, 28, 28));
    EXPECT_EQ(ib->text(), "Copy");
    EXPECT_EQ(ib->tooltip, "Copy");
    ctx.setFocus(ib);
    r.beginFrame(0);
    ctx.frame(r, 0.016f, -1, -1);
    // Drawn from back to front: focus ring, button body, then the icon's parts. The icon has no
    // real hole; its hollow is a last rectangle painted over it in the body colour.
    const auto rounded = r.ofOp(Op::RoundedRect);
    ASSERT_GE(rounded.size(), 3u);
    EXPECT_EQ(rounded[0].color, withAlpha(theme.colors.at("accent"), 110)) << "focus ring";
    const Color body = rounded[1].color;
    EXPECT_EQ(rounded.back().color, body) << "the sheet's hollow takes the button's body colour";
    EXPECT_EQ(rounded[2].color, theme.colors.at("text"));
    ib->enabled = false;
    r.beginFrame(0);
    ctx.frame(r, 0.016f, -1, -1);
    // Without a ring the body moves to index 0 and the icon to index 1. A disabled Button, by
    // contrast, keeps its ring.
    EXPECT_NE(r.ofOp(Op::RoundedRect)[0].color, withAlpha(theme.colors.at("accent"), 110));
    EXPECT_EQ(r.ofOp(Op::RoundedRect)[1].color, theme.colors.at("textDim"));
}

TEST(ToggleTest, StartsSettledInItsConstructedStateAndFlipsWithoutCallback) {
    test::FakeRenderer r;
    Toggle t("", true);
    // The knob starts at its end position, so a toggle built as on does not slide there when first
    // shown.
    EXPECT_EQ(t.knob.value, 1.0f);
    EXPECT_FALSE(t.isAnimating());
    EXPECT_FLOAT_EQ(t.measure(r, 0, 0).w, lineHeight(1.4f) * 1.7f);
    // No onChange is set here, and the click must still flip the state without calling an empty
    // function.
    t.onClick();
    EXPECT_FALSE(t.on);
    t.update(0.016f);
    EXPECT_TRUE(t.isAnimating());
    EXPECT_LT(t.knob.value, 1.0f);
    bool reported = true;
    t.onChange = [&](bool on) { reported = on; };
    t.onClick();
    EXPECT_TRUE(reported);
    Toggle labelled("Wrap", false);
    // The label adds four characters of 7 * 1.4 = 9.8 and a gap of 10. The unlabelled toggle above
    // has neither.
    EXPECT_FLOAT_EQ(labelled.measure(r, 0, 0).w, lineHeight(1.4f) * 1.7f + 4 * 9.8f + 10);
}

TEST(CheckboxTest, FlipsAndReports) {
    Checkbox c("Remember", false);
    c.onClick();
    EXPECT_TRUE(c.checked);
    std::vector<bool> seen;
    c.onChange = [&](bool v) { seen.push_back(v); };
    c.onClick();
    // The first click had no listener. The second reports the new state, not the one before the
    // click.
    EXPECT_EQ(seen, (std::vector<bool>{false}));
    EXPECT_EQ(c.role(), RoleToggle);
}

TEST(RadioButtonTest, ClickingTheSelectedButtonDoesNotReportAgain) {
    int selects = 0;
    RadioButton chosen("Dark", true), other("Light", false);
    chosen.onSelect = other.onSelect = [&] { ++selects; };
    chosen.onClick();
    EXPECT_EQ(selects, 0);
    other.onClick();
    // The second click finds the button already selected, so the count stays at 1.
    other.onClick();
    EXPECT_EQ(selects, 1);
    EXPECT_TRUE(other.selected);
}

} // namespace
} // namespace lumo
