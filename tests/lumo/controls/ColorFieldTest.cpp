/*
 * Follows a colour from the picker's pad to the field that opened it. The pad keeps hue,
 * saturation and value as its state, turns mouse positions into them and reports a packed colour
 * on each change. Keeping the three apart lets a grey or black colour hold a hue that the packed
 * colour cannot express. The final test runs the whole path in a context: a click on the field
 * opens a picker layer, and a click in its pad changes the field at once.
 */
#include "lumo/controls/ColorField.h"

#include "lumo/Box.h"
#include "lumo/ColorText.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/ColorPicker.h"
#include "lumo/controls/ColorPickerPad.h"
#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// A 220 x 174 pad at the origin: square (10, 10, 200, 130), strip 150..164.
struct PadFixture {
    explicit PadFixture(Color c) : pad(c) {
        pad.layout(r, Rect{0, 0, 220, 174});
        // The callback holds a pointer to this fixture, so the fixture must stay where it was
        // constructed.
        pad.onChange = [this](Color c) { changes.push_back(c); };
    }
    test::FakeRenderer r;
    ColorPickerPad pad;
    std::vector<Color> changes;
};

TEST(ColorPickerPadTest, StartsFromTheColoursHsv) {
    PadFixture red(rgba(255, 0, 0));
    EXPECT_FLOAT_EQ(red.pad.hue, 0);
    EXPECT_FLOAT_EQ(red.pad.saturation, 1);
    EXPECT_FLOAT_EQ(red.pad.value, 1);
    PadFixture blue(rgba(0, 0, 128));
    EXPECT_NEAR(blue.pad.hue, 2.0f / 3, 1e-6);
    EXPECT_NEAR(blue.pad.value, 128 / 255.0f, 1e-6);
    PadFixture magenta(rgba(255, 0, 128));
    // Red is the largest channel, so the hue comes from (green - blue) / range = -128/255, which
    // is negative. Adding 6 wraps it round the circle: 5.498 / 6 is about 0.916.
    EXPECT_NEAR(magenta.pad.hue, (-128 / 255.0f + 6) / 6, 1e-6);
    EXPECT_EQ(magenta.pad.current(), rgba(255, 0, 128));
}

TEST(ColorPickerPadTest, GreyStaysGreyUntilSaturationRises) {
    PadFixture f(rgba(128, 128, 128));
    EXPECT_FLOAT_EQ(f.pad.saturation, 0);
    EXPECT_FLOAT_EQ(f.pad.hue, 0);
    // The strip spans x from 10 to 210, so 110 is half way and gives hue 0.5.
    EXPECT_TRUE(f.pad.onMouseDown(10 + 100, 157, 0, false, false));
    EXPECT_FLOAT_EQ(f.pad.hue, 0.5f);
    // The hue change is reported although the colour looks the same, because the saturation is
    // still 0.
    EXPECT_EQ(f.changes.back(), rgba(128, 128, 128));
    f.pad.onMouseUp(0, 0, 0);
    f.pad.onMouseDown(210, 10 + 65, 0, false, false);  // right edge of the square, half way down
    // The right edge gives saturation 1, and (75 - 10) / 130 gives value 0.5. The hue chosen on
    // the strip earlier now becomes visible.
    EXPECT_EQ(f.changes.back(), hsvToColor(0.5f, 1, 0.5f));
}

TEST(ColorPickerPadTest, DragsClampAndKeepTheOtherAxis) {
    PadFixture f(rgba(255, 0, 0));
    ASSERT_TRUE(f.pad.onMouseDown(60, 10, 0, false, false));
    // The press began in the square, so the drag keeps belonging to it outside the pad, with both
    // axes clamped to 0.
    f.pad.onMouseDrag(-100, 500);
    EXPECT_FLOAT_EQ(f.pad.saturation, 0);
    EXPECT_FLOAT_EQ(f.pad.value, 0);
    EXPECT_FLOAT_EQ(f.pad.hue, 0);  // the square keeps the hue
    f.pad.onMouseUp(0, 0, 0);
    ASSERT_TRUE(f.pad.onMouseDown(110, 150, 0, false, false));
    // A strip drag uses x alone; the y of -40 lies over no part of the strip and changes nothing.
    f.pad.onMouseDrag(900, -40);
    EXPECT_FLOAT_EQ(f.pad.hue, 1);
    EXPECT_FLOAT_EQ(f.pad.value, 0);  // the strip keeps saturation and value
    f.pad.onMouseUp(0, 0, 0);
    // The square ends at y = 140 and the strip begins at 150.
    EXPECT_FALSE(f.pad.onMouseDown(110, 145, 0, false, false));  // the gap does nothing
    EXPECT_EQ(f.pad.dragMode, ColorPickerPad::DragNone);
}

TEST(ColorPickerTest, PickerNearTheBottomIsPushedUp) {
    ColorPicker picker;
    picker.open.value = 1;
    picker.anchorX = 700;
    picker.anchorY = 550;
    // The picker is limited to 800 - 220 = 580 and 600 - 174 = 426. An anchor that leaves enough
    // room, as below, is used unchanged.
    EXPECT_EQ(picker.placePanel(Rect{0, 0, 800, 600}, Size{220, 174}), (Rect{580, 426, 220, 174}));
    picker.anchorX = 10;
    picker.anchorY = 40;
    EXPECT_EQ(picker.placePanel(Rect{0, 0, 800, 600}, Size{220, 174}), (Rect{10, 40, 220, 174}));
}

TEST(ColorFieldTest, MeasuresAndShowsHexText) {
    test::FakeRenderer r;
    ColorField field(rgba(0x12, 0xab, 0xff, 0));
    // The alpha of 0 does not appear in the text, which has six upper-case digits.
    EXPECT_EQ(field.text(), "#12ABFF");
    const Size s = field.measure(r, 0, 0);
    const float h = lineHeight(1.4f) + 14;
    EXPECT_FLOAT_EQ(s.h, h);
    // A square swatch as wide as the field is high, seven characters of 9.8 each, and 14 of
    // padding.
    EXPECT_FLOAT_EQ(s.w, h + 7 * 7 * 1.4f + 14);
    field.showHex = false;
    EXPECT_FLOAT_EQ(field.measure(r, 0, 0).w, h + 8);
    field.layout(r, Rect{0, 0, 100, h});
    r.beginFrame(0);
    field.paint(r, Theme{});
    EXPECT_TRUE(r.texts().empty());
}

TEST(ColorFieldTest, ClickOpensAPickerWhoseChangesApplyAtOnceAndACapturedPressClosesIt) {
    Context ctx;
    auto root = makeBox();
    root->crossAlign = Box::Start;
    // The context will own the field through the root; this pointer stays usable while that root
    // is in place.
    auto* field = static_cast<ColorField*>(root->addChild(makeColorField(rgba(255, 0, 0))));
    std::vector<Color> seen;
    field->onChange = [&](Color c) { seen.push_back(c); };
    ctx.setRoot(std::move(root));
    test::FakeRenderer r;
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            r.beginFrame(0);
            ctx.frame(r, 1 / 60.0f, -1, -1);
        }
    };
    // Gives the field its bounds, which the click below is aimed at.
    frames(1);
    auto click = [&](float x, float y) {
        ctx.handleEvent(InputEvent{.type = InputEvent::ButtonDown, .x = x, .y = y});
        ctx.handleEvent(InputEvent{.type = InputEvent::ButtonUp, .x = x, .y = y});
    };
    click(field->bounds.x + 5, field->bounds.y + 5);
    ASSERT_EQ(ctx.layers().size(), 1u);
    auto* picker = dynamic_cast<ColorPicker*>(ctx.layers()[0].get());
    ASSERT_NE(picker, nullptr);
    EXPECT_FLOAT_EQ(picker->anchorY, field->bounds.bottom() + 4);
    // Lets the picker finish opening, so the pad's square is read at its final position.
    frames(60);
    auto* pad = dynamic_cast<ColorPickerPad*>(picker->content);
    ASSERT_NE(pad, nullptr);
    const Rect sq = pad->square();
    // Saturation 0 and value 1 give white whatever the hue is.
    click(sq.x, sq.y);  // top-left of the square: white
    EXPECT_EQ(field->color, rgba(255, 255, 255));
    EXPECT_EQ(seen, std::vector<Color>{rgba(255, 255, 255)});
    // The press lands on the field but goes to the picker above it, so the field does not open a
    // second picker.
    click(field->bounds.x + 5, field->bounds.y + 5);  // the open picker captures: this closes it
    frames(60);
    EXPECT_TRUE(ctx.layers().empty());
}

} // namespace
} // namespace lumo
