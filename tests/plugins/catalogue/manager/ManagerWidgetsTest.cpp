/*
 * Paints the manager's small widgets and icons into a recording renderer and compares the recorded
 * calls with exact geometry and colours. There is no layout pass: a test measures a widget, sets
 * its bounds through place and only then paints, since the painted positions follow from those
 * bounds. The rows and the icons are driven by tables whose entries list what must be drawn, in
 * drawing order. The recorder keeps adding to one list, so a second paint in the same test is
 * found behind the first.
 */
#include "plugins/catalogue/manager/ManagerWidgets.h"

#include "lumo/Box.h"
#include "lumo/Theme.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/HRule.h"
#include "plugins/catalogue/manager/ManagerIcons.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin::manager {
namespace {

using lumo::Color;
using lumo::rgba;
using lumo::test::FakeRenderer;
using Op = FakeRenderer::Op;

// These four must match the colours of a default-constructed Theme, because the tests paint with
// an unmodified theme and compare against them.
constexpr Color kAccent = rgba(0x60, 0x7E, 0xCD);
constexpr Color kSurface = rgba(0x2E, 0x31, 0x44);
constexpr Color kText = rgba(0xE2, 0xE6, 0xF2);
constexpr Color kTextDim = rgba(0x8C, 0x90, 0xA0);
// Not looked up in a theme: it is the far end of the mixes that darken a colour, such as the 18 %
// step in the button's body.
constexpr Color kBlack = rgba(0, 0, 0);

// A renderer that also keeps the meshes it was handed, so polygons can be checked point by point.
class MeshRecorder : public FakeRenderer {
public:
    // Holds copies, not references: the painters reuse their scratch lists, so a reference to an
    // earlier polygon would show the points of a later one.
    struct MeshCall {
        std::vector<lumo::MeshVertex> vertices;
        std::vector<uint32_t> indices;
    };
    std::vector<MeshCall> meshes;
    // The base class is called first so that the mesh also lands in calls. Both lists then keep
    // the same order: the nth Mesh entry in calls belongs to meshes[n].
    void fillMesh(const std::vector<lumo::MeshVertex>& v, const std::vector<uint32_t>& i) override {
        FakeRenderer::fillMesh(v, i);
        meshes.push_back({v, i});
    }
};

// The recorder keeps a rounded rectangle by its top-left corner; the widgets draw it by its centre.
float centreX(const FakeRenderer::Call& c) { return c.x + c.w / 2; }
float centreY(const FakeRenderer::Call& c) { return c.y + c.h / 2; }

// Readable names for the tables' cases: the name with everything but letters and digits left out.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // GoogleTest accepts only letters, digits and underscores in a parameter name, and names must
    // be unique within a suite. "no dot" becomes "nodot", so two cases that differ only in spaces
    // or punctuation would collide.
    std::string out;
    for (const char* p = info.param.name; *p; ++p) {
        // The cast matters because isalnum has undefined behaviour for a negative char.
        if (std::isalnum(static_cast<unsigned char>(*p))) out += *p;
    }
    return out;
}

// Does by hand what a layout pass would do; call it before paint.
void place(lumo::Widget& w, float x, float y, float width, float height) { w.bounds = lumo::Rect{x, y, width, height}; }

// The measured side of 12 is the 8 wide circle plus 2 on either side, and the 500 on offer does
// not stretch it.
TEST(ManagerDotTest, IsACircleOfItsRadiusCentredInItsBounds) {
    FakeRenderer r;
    lumo::Theme theme;
    Dot dot(kGreen, 4);
    EXPECT_EQ(dot.measure(r, 500, 500).w, 12);
    EXPECT_EQ(dot.measure(r, 500, 500).h, 12);
    EXPECT_FALSE(dot.focusable);
    place(dot, 10, 20, 12, 12);
    dot.paint(r, theme);
    ASSERT_EQ(r.calls.size(), 1u);
    const auto& c = r.calls[0];
    EXPECT_EQ(c.op, Op::RoundedRect);
    // The middle of the bounds: 10 + 12 / 2 = 16 across and 20 + 12 / 2 = 26 down.
    EXPECT_EQ(centreX(c), 16);
    EXPECT_EQ(centreY(c), 26);
    EXPECT_EQ(c.w, 8);
    EXPECT_EQ(c.h, 8);
    EXPECT_EQ(c.radius, 4);
    EXPECT_EQ(c.color, rgba(0x50, 0xC8, 0x50));
    // Equal first and second colours mean a flat fill without a gradient.
    EXPECT_EQ(c.color2, c.color);
}

TEST(ManagerHRuleTest, SpansTheWidthOnePixelHighAtTheMiddleInTheBorderColour) {
    FakeRenderer r;
    lumo::Theme theme;
    lumo::HRule rule;
    EXPECT_EQ(rule.measure(r, 300, 50).w, 300);
    EXPECT_EQ(rule.measure(r, 300, 50).h, 1);
    // A negative width on offer is clamped to 0 and not passed on as a negative size.
    EXPECT_EQ(rule.measure(r, -1, 50).w, 0);
    place(rule, 5, 10, 300, 9);
    rule.paint(r, theme);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].op, Op::Rect);
    EXPECT_EQ(r.calls[0].x, 5);
    // The top edge of the line sits at half the height: 10 + 9 / 2 = 14.5.
    EXPECT_EQ(r.calls[0].y, 14.5f);
    EXPECT_EQ(r.calls[0].w, 300);
    EXPECT_EQ(r.calls[0].h, 1);
    EXPECT_EQ(r.calls[0].color, rgba(0x3C, 0x3F, 0x52));
    // The colour is read from the theme at each paint, so a changed theme shows on the next paint
    // without touching the widget.
    theme.colors["border"] = rgba(1, 2, 3);
    rule.paint(r, theme);
    EXPECT_EQ(r.calls[1].color, rgba(1, 2, 3));

    lumo::Box parent;
    // The returned pointer does not own the rule; the parent's children list does, and the new
    // rule is its last entry.
    lumo::HRule* added = lumo::addHRule(parent);
    EXPECT_EQ(added, parent.children.back().get());
}

// The flags are switched independently; the expected shapes are worked out from them in the test
// body.
struct RowCase {
    const char* name;
    bool showDot, selected, hovered, dimmed, badge;
};
// GoogleTest uses this to print a failing parameter; without it the struct would appear as raw
// bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class ManagerPluginRowTest : public ::testing::TestWithParam<RowCase> {};

// Walks through the recorded shapes in paint order: background, dot, badge. Each part that the
// case switches on takes the next slot, so a missing part shifts the later ones and fails their
// checks.
TEST_P(ManagerPluginRowTest, PaintsBackgroundDotTitleAndBadge) {
    const auto& c = GetParam();
    FakeRenderer r;
    lumo::Theme theme;
    PluginRow row;
    row.title = "Disk usage";
    row.showDot = c.showDot;
    row.selected = c.selected;
    row.hovered = c.hovered;
    row.dimmed = c.dimmed;
    row.updateBadge = c.badge;
    row.dotColor = kGreen;
    const lumo::Size size = row.measure(r, 240, 100);
    EXPECT_EQ(size.w, 240) << c.name;
    // The height follows the text scale plus fixed space: 14.3 + 7 + 4 = 25.3, whatever height was
    // on offer.
    EXPECT_FLOAT_EQ(size.h, 13 * 1.1f + 7 + 4) << c.name;
    place(row, 10, 100, 240, size.h);
    row.paint(r, theme);

    std::vector<FakeRenderer::Call> shapes = r.ofOp(Op::RoundedRect);
    // Index of the next shape not yet accounted for; it moves on only when a part is expected.
    size_t next = 0;
    const float cy = 100 + size.h / 2;
    // Selected and hovered together still give one background, with alpha 64 rather than 28. Its
    // centre is 10 + 240 / 2 = 130.
    if (c.selected || c.hovered) {
        ASSERT_GT(shapes.size(), next) << c.name;
        const auto& bg = shapes[next++];
        EXPECT_EQ(centreX(bg), 130) << c.name;
        EXPECT_EQ(bg.w, 240) << c.name;
        EXPECT_EQ(bg.radius, 4) << c.name;
        // Selection wins over hover.
        EXPECT_EQ(bg.color, lumo::withAlpha(kAccent, c.selected ? 64 : 28)) << c.name;
    }
    // The dot is centred 11.5 in from the row's left edge, so with a width of 7 it covers 18 to 25
    // and ends before the title at 32.
    if (c.showDot) {
        ASSERT_GT(shapes.size(), next) << c.name;
        const auto& dot = shapes[next++];
        EXPECT_EQ(centreX(dot), 21.5f) << c.name;
        EXPECT_FLOAT_EQ(centreY(dot), cy) << c.name;
        EXPECT_EQ(dot.w, 7) << c.name;
        EXPECT_EQ(dot.radius, 3.5f) << c.name;
        EXPECT_EQ(dot.color, kGreen) << c.name;
    }
    // Measured from the right edge at 250: the centre is 237.5, so the 9 wide badge covers 233 to
    // 242 and keeps 8 free.
    if (c.badge) {
        ASSERT_GT(shapes.size(), next) << c.name;
        const auto& badge = shapes[next++];
        EXPECT_EQ(centreX(badge), 10 + 240 - 12.5f) << c.name;
        EXPECT_EQ(badge.w, 9) << c.name;
        EXPECT_EQ(badge.radius, 4.5f) << c.name;
        EXPECT_EQ(badge.color, rgba(0xDC, 0xB4, 0x28)) << c.name;
    }
    // Every recorded rounded shape must have been claimed above, so a part that the case switches
    // off must not be drawn.
    EXPECT_EQ(shapes.size(), next) << c.name;

    const auto* title = r.findText("Disk usage");
    ASSERT_NE(title, nullptr) << c.name;
    // The title starts at the same place with or without a dot, so every list lines up.
    EXPECT_EQ(title->x, 32) << c.name;
    EXPECT_FLOAT_EQ(title->y, 100 + 2) << c.name;
    EXPECT_FLOAT_EQ(title->scale, 1.1f) << c.name;
    // Dimming changes the title only; the dimmed case above still expects the dot in its full
    // colour.
    EXPECT_EQ(title->color, c.dimmed ? kTextDim : kText) << c.name;
}

INSTANTIATE_TEST_SUITE_P(ManagerWidgets, ManagerPluginRowTest,
                         ::testing::Values(RowCase{"plain", true, false, false, false, false},
                                           RowCase{"no dot", false, false, false, false, false},
                                           RowCase{"hovered", true, false, true, false, false},
                                           RowCase{"selected and hovered", true, true, true, false, false},
                                           RowCase{"dimmed with badge", true, false, false, true, true},
                                           RowCase{"catalogue row selected", false, true, false, false, true}),
                         caseName<RowCase>);

// The table's tests register under the prefix ManagerWidgets/, so this plain test of the same name
// forms a suite of its own.
TEST(ManagerPluginRowTest, ClicksRunTheCallbackAndItsTextIsTheTitle) {
    PluginRow row;
    row.title = "Alpha";
    EXPECT_TRUE(row.focusable);
    EXPECT_EQ(row.role(), lumo::RoleButton);
    EXPECT_EQ(row.text(), "Alpha");
    row.onClick();  // no callback: nothing happens
    int clicks = 0;
    row.onClickAction = [&] { ++clicks; };
    row.onClick();
    EXPECT_EQ(clicks, 1);
    FakeRenderer r;
    // With no width on offer the row falls back to 200 instead of vanishing.
    EXPECT_EQ(row.measure(r, 0, 0).w, 200);
}

TEST(ManagerIconButtonTest, WithoutPainterOrActionPaintsTheBodyOnlyAndIgnoresClicks) {
    FakeRenderer r;
    lumo::Theme theme;
    IconButton button;
    button.tooltip = "Open Folder";
    EXPECT_EQ(button.text(), "Open Folder");
    EXPECT_EQ(button.role(), lumo::RoleButton);
    EXPECT_TRUE(button.focusable);
    EXPECT_EQ(button.measure(r, 500, 500).w, 30);
    // No action is set here. Calling an empty std::function would throw, so the button has to
    // check before it calls.
    button.onClick();
    place(button, 0, 0, 30, 30);
    button.paint(r, theme);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].op, Op::RoundedRect);
    EXPECT_EQ(centreX(r.calls[0]), 15);
    EXPECT_EQ(r.calls[0].w, 30);
    EXPECT_EQ(r.calls[0].radius, 8);
    EXPECT_EQ(r.calls[0].color, kSurface);
    // The body is shaded from the surface colour to the same colour mixed 18 % toward black.
    EXPECT_EQ(r.calls[0].color2, lumo::lerpColor(kSurface, kBlack, 0.18f));
}

TEST(ManagerIconButtonTest, FocusRingHoverColourAndPainterAtTheCentre) {
    FakeRenderer r;
    lumo::Theme theme;
    IconButton button;
    float px = 0, py = 0;
    Color pc = 0;
    // This painter only notes its arguments and draws nothing, so the two recorded calls below
    // come from the button itself.
    button.painter = [&](lumo::Renderer&, float x, float y, Color c) {
        px = x;
        py = y;
        pc = c;
    };
    int clicks = 0;
    button.onClickAction = [&] { ++clicks; };
    button.focused = true;
    button.hovered = true;
    place(button, 100, 50, 30, 30);
    button.paint(r, theme);
    // The focus ring is drawn first and the body over it, which leaves only the rim of the ring
    // visible.
    ASSERT_EQ(r.calls.size(), 2u);
    // The ring reaches 3 beyond the body on each side: 30 + 2 * 3 = 36, and its radius grows
    // likewise from 8 to 11.
    EXPECT_EQ(r.calls[0].w, 36);
    EXPECT_EQ(r.calls[0].radius, 11);
    EXPECT_EQ(r.calls[0].color, lumo::withAlpha(kAccent, 110));
    EXPECT_EQ(r.calls[1].color, lumo::lerpColor(kSurface, kAccent, 0.35f));
    // The painter receives the centre, not the corner: 100 + 15 = 115 and 50 + 15 = 65.
    EXPECT_EQ(px, 115);
    EXPECT_EQ(py, 65);
    EXPECT_EQ(pc, kText);
    button.onClick();
    EXPECT_EQ(clicks, 1);
}

// The press is a spring whose value runs from 0 to 1, driven by update and read by paint. Changing
// pressed alone moves nothing until update runs.
TEST(ManagerIconButtonTest, HoldingThePressDarkensTheBodyByUpToHalfTowardThePressedColour) {
    FakeRenderer r;
    lumo::Theme theme;
    IconButton button;
    EXPECT_EQ(button.press.stiffness, 260);
    EXPECT_EQ(button.press.damping, 18);
    EXPECT_FALSE(button.isAnimating());
    button.pressed = true;
    button.update(1 / 60.0f);
    // The press moves the spring, which asks for the frames it needs.
    EXPECT_TRUE(button.isAnimating());
    // 120 steps of 1/60 second are two seconds, enough for the spring to come to rest near its
    // target.
    for (int i = 0; i < 120; ++i) button.update(1 / 60.0f);
    EXPECT_NEAR(button.press.value, 1, 0.01);
    place(button, 0, 0, 30, 30);
    button.paint(r, theme);
    // The pressed colour is itself a mix: the accent taken 35 % toward black.
    const Color pressedColour = lumo::lerpColor(kAccent, kBlack, 0.35f);
    // Uses the spring's actual value, because it is only known to be within 0.01 of 1. At exactly
    // 1 the body would be half way to the pressed colour.
    EXPECT_EQ(r.calls.back().color, lumo::lerpColor(kSurface, pressedColour, button.press.value * 0.5f));
    button.pressed = false;
    button.update(1 / 60.0f);
    EXPECT_TRUE(button.isAnimating());
    for (int i = 0; i < 120; ++i) button.update(1 / 60.0f);
    EXPECT_NEAR(button.press.value, 0, 0.01);
    // Once at rest the button must stop reporting an animation, or it would go on asking for
    // frames.
    EXPECT_FALSE(button.isAnimating());
}

TEST(ManagerWidgetHelpersTest, AppendIconAndCompactButtons) {
    lumo::Box parent;
    IconButton* icon = addIconButton(parent);
    EXPECT_EQ(icon, parent.children.back().get());
    EXPECT_EQ(icon->size, 30);
    // The helper leaves the painter empty; the caller sets it through the returned pointer.
    EXPECT_FALSE(icon->painter);
    int clicks = 0;
    lumo::Button* button = addCompactButton(parent, "Check for Updates", [&] { ++clicks; });
    EXPECT_EQ(button, parent.children.back().get());
    EXPECT_EQ(button->label, "Check for Updates");
    EXPECT_FLOAT_EQ(button->textScale, 1.1f);
    EXPECT_EQ(button->padX, 10);
    EXPECT_EQ(button->padY, 5);
    button->onClick();
    EXPECT_EQ(clicks, 1);
}

// n points give n - 2 triangles that all share point 0, so two points give none and nothing is
// sent to the renderer.
TEST(ManagerIconsTest, PolygonFansOutFromTheFirstPointAndNeedsThreePoints) {
    MeshRecorder r;
    fillPolygon(r, {{0, 0}, {1, 1}}, kRed);
    EXPECT_TRUE(r.calls.empty());
    fillPolygon(r, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, kRed);
    ASSERT_EQ(r.meshes.size(), 1u);
    // The square splits along the diagonal from point 0 to point 2.
    EXPECT_EQ(r.meshes[0].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    ASSERT_EQ(r.meshes[0].vertices.size(), 4u);
    EXPECT_EQ(r.meshes[0].vertices[2].x, 4);
    EXPECT_EQ(r.meshes[0].vertices[2].y, 4);
    EXPECT_EQ(r.meshes[0].vertices[3].color, kRed);
    // The scratch lists are reused: a smaller polygon afterwards is not mixed with the last one.
    fillPolygon(r, {{0, 0}, {1, 0}, {0, 1}}, kGreen);
    EXPECT_EQ(r.meshes[1].vertices.size(), 3u);
    EXPECT_EQ(r.meshes[1].indices, (std::vector<uint32_t>{0, 1, 2}));
}

// One drawing call as the table of painters lists it, relative to the centre.
struct Shape {
    // The op decides which other fields count. A Mesh uses only points and leaves the four numbers
    // at 0; the rectangles leave points empty.
    Op op;
    float a, b, c, d;  // rectangles: left, top, right, bottom; rounded: cx, cy, w, h
    float radius = 0;
    std::vector<std::pair<float, float>> points = {};
};

struct IconCase {
    const char* name;
    // Takes the renderer, the centre and the colour, which lets the table name the drawing
    // functions directly.
    std::function<void(lumo::Renderer&, float, float, Color)> painter;
    std::vector<Shape> shapes;
};
void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

class ManagerIconPainterTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(ManagerIconPainterTest, DrawsItsShapesInOrderAroundTheCentre) {
    const auto& c = GetParam();
    MeshRecorder r;
    // The centre is off the origin and differs in x and y, so a painter that drops or swaps an
    // offset is noticed.
    const float x = 100, y = 50;
    c.painter(r, x, y, kAmber);
    // Stops the test on a wrong count, since the loop indexes both lists with the same i.
    ASSERT_EQ(r.calls.size(), c.shapes.size()) << c.name;
    // Counts meshes separately, because meshes skips the other ops. In the update icon the arrow
    // head is shape 1 but meshes[0].
    size_t mesh = 0;
    for (size_t i = 0; i < c.shapes.size(); ++i) {
        const auto& want = c.shapes[i];
        const auto& got = r.calls[i];
        ASSERT_EQ(got.op, want.op) << c.name << " shape " << i;
        if (want.op == Op::Rect) {
            EXPECT_FLOAT_EQ(got.x, x + want.a) << c.name << " shape " << i;
            EXPECT_FLOAT_EQ(got.y, y + want.b) << c.name << " shape " << i;
            // The table gives edges while the recorder keeps sizes: the update icon's shaft runs
            // from -1.5 to 1.5 and so is 3 wide.
            EXPECT_FLOAT_EQ(got.w, want.c - want.a) << c.name << " shape " << i;
            EXPECT_FLOAT_EQ(got.h, want.d - want.b) << c.name << " shape " << i;
            EXPECT_EQ(got.color, kAmber);
        } else if (want.op == Op::RoundedRect) {
            EXPECT_FLOAT_EQ(centreX(got), x + want.a) << c.name << " shape " << i;
            EXPECT_FLOAT_EQ(centreY(got), y + want.b) << c.name << " shape " << i;
            EXPECT_FLOAT_EQ(got.w, want.c) << c.name << " shape " << i;
            EXPECT_FLOAT_EQ(got.h, want.d) << c.name << " shape " << i;
            EXPECT_FLOAT_EQ(got.radius, want.radius) << c.name << " shape " << i;
            EXPECT_EQ(got.color, kAmber);
            EXPECT_EQ(got.color2, kAmber);
        } else {
            const auto& m = r.meshes.at(mesh++);
            // The points are compared one by one, so the table must list them in the painter's own
            // order, starting point included.
            ASSERT_EQ(m.vertices.size(), want.points.size()) << c.name << " shape " << i;
            for (size_t p = 0; p < want.points.size(); ++p) {
                EXPECT_FLOAT_EQ(m.vertices[p].x, x + want.points[p].first) << c.name << " shape " << i;
                EXPECT_FLOAT_EQ(m.vertices[p].y, y + want.points[p].second) << c.name << " shape " << i;
                EXPECT_EQ(m.vertices[p].color, kAmber);
            }
        }
    }
}

// Offsets are from the centre, with y growing downward. Rectangles are listed by edges and rounded
// ones by centre and size: the uninstall icon's body, centred at 1.5 and 9 high, covers -3 to 6
// and so overlaps the lid, which ends at -2, by 1.
INSTANTIATE_TEST_SUITE_P(
    ManagerIcons, ManagerIconPainterTest,
    ::testing::Values(
        IconCase{"update", drawUpdateIcon,
                 {{Op::Rect, -1.5f, -6, 1.5f, 0},
                  {Op::Mesh, 0, 0, 0, 0, 0, {{-4, -1}, {4, -1}, {0, 4}}},
                  {Op::Rect, -5, 5, 5, 7}}},
        IconCase{"edit", drawEditIcon,
                 {{Op::Mesh, 0, 0, 0, 0, 0, {{-5, 3}, {-2, 6}, {5, -1}, {2, -4}}},
                  {Op::Mesh, 0, 0, 0, 0, 0, {{-6, 6}, {-5, 3}, {-3.5f, 5.5f}}}}},
        // The lower-left square is drawn second, so it covers the overlap.
        IconCase{"copy", drawCopyIcon, {{Op::RoundedRect, 1.5f, -1.5f, 8, 8, 2}, {Op::RoundedRect, -2.5f, 2.5f, 8, 8, 2}}},
        IconCase{"folder", drawFolderIcon, {{Op::Rect, -6, -4, -1, -2}, {Op::RoundedRect, 0, 1, 12, 8, 1.5f}}},
        IconCase{"clear data", drawClearDataIcon,
                 {{Op::Mesh, 0, 0, 0, 0, 0, {{-6, 0}, {-1, -5}, {-1, 5}}}, {Op::Rect, -1, -4, 6, 4}}},
        IconCase{"uninstall", drawUninstallIcon,
                 {{Op::Rect, -5, -4, 5, -2}, {Op::Rect, -1.5f, -6, 1.5f, -4}, {Op::RoundedRect, 0, 1.5f, 8, 9, 1}}},
        IconCase{"open in browser", drawOpenInBrowserIcon,
                 {{Op::Mesh, 0, 0, 0, 0, 0, {{-5, 4}, {-3.5f, 5.5f}, {5, -4}, {3.5f, -5.5f}}},
                  {Op::Mesh, 0, 0, 0, 0, 0, {{1, -6}, {6, -6}, {6, -1}}}}}),
    caseName<IconCase>);

} // namespace
} // namespace ovrin::manager
