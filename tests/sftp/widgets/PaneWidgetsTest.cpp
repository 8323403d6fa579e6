/*
 * Checks the layout and painting of the small pane widgets against recording renderers, with every
 * expected rectangle worked out by hand. The wrap box, live label and folder glyph are tested
 * directly. The pan view tests share a fixture that shows a one-pixel picture at a chosen size and
 * reads the picture's bounds. After a drag, a wheel turn or a recenter they lay the view out again
 * before reading those bounds, as a new frame would.
 */
#include "lumo/Theme.h"
#include "lumo/controls/Image.h"
#include "lumo/controls/WrapBox.h"
#include "sftp/widgets/FolderGlyph.h"
#include "sftp/widgets/LiveLabel.h"
#include "sftp/widgets/PaneWidgets.h"
#include "sftp/widgets/PanView.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace ovrin {
namespace {

using lumo::Rect;
using lumo::Size;
using Op = lumo::test::FakeRenderer::Op;

// Records where pictures land and counts uploads, so panning and texture reuse can be seen.
class ImageRenderer : public lumo::test::FakeRenderer {
public:
    // The fixed non-zero handle is easy to recognise in the slot, and the counter tells a reused
    // texture from a new upload.
    uint32_t createTexture(const uint8_t*, int, int) override {
        ++uploads;
        return 9;
    }
    // Notes the clip in force at the moment of drawing. An empty rectangle stands in when there is
    // none, so the three lists stay in step by index.
    void drawImage(uint32_t texture, const Rect& r, lumo::Color) override {
        images.push_back(r);
        textures.push_back(texture);
        clipped.push_back(currentClip() ? *currentClip() : Rect{});
    }
    int uploads = 0;
    std::vector<Rect> images;
    std::vector<uint32_t> textures;
    std::vector<Rect> clipped;
};

std::unique_ptr<lumo::Widget> chip(float w, float h = 20) {
    auto c = std::make_unique<lumo::Widget>();
    c->width = w;
    c->height = h;
    return c;
}

TEST(PaneWidgetFactoriesTest, WrapBoxKeepsSixBetweenItemsAndRows) {
    lumo::test::FakeRenderer r;
    lumo::Widget parent;
    // An earlier child shows that the factory appends its box and leaves existing children alone.
    parent.addChild(chip(1));
    lumo::WrapBox* box = makeWrapBox(parent);
    ASSERT_EQ(parent.children.back().get(), box);
    EXPECT_EQ(box->width, -1);
    EXPECT_EQ(box->height, -1);
    for (int i = 0; i < 3; ++i) box->addChild(chip(40));
    // Two chips need 40 + 6 + 40 = 86 and fit into 90; a third would need 132 and wraps. Two rows
    // make 20 + 6 + 20 = 46. The width reported is the 90 on offer, not the 86 used.
    EXPECT_EQ(box->measure(r, 90, 0), (Size{90, 46}));
    box->layout(r, Rect{10, 20, 90, 46});
    EXPECT_EQ(box->children[0]->bounds, (Rect{10, 20, 40, 20}));
    // The second chip starts at 10 + 40 + 6 = 56; the wrapped one returns to x 10 at 20 + 20 + 6 =
    // 46.
    EXPECT_EQ(box->children[1]->bounds, (Rect{56, 20, 40, 20}));
    EXPECT_EQ(box->children[2]->bounds, (Rect{10, 46, 40, 20}));
}

TEST(PaneWidgetFactoriesTest, LiveLabelIsAppendedDimAndAsksItsProviderAtEveryPaint) {
    lumo::test::FakeRenderer r;
    lumo::Widget parent;
    parent.addChild(chip(1));
    LiveLabel* label = makeLiveLabel(parent);
    ASSERT_EQ(parent.children.size(), 2u);
    EXPECT_EQ(parent.children.back().get(), label);
    EXPECT_EQ(label->colorKey, "textDim");
    EXPECT_FLOAT_EQ(label->scale, 1.1f);
    const Size s = label->measure(r, 5000, 5000);
    // Still 120 wide with 5000 on offer and no provider set, so the size does not depend on the
    // text.
    EXPECT_FLOAT_EQ(s.w, 120);
    EXPECT_FLOAT_EQ(s.h, 13 * 1.1f + 11);

    lumo::Theme theme;
    theme.colors["textDim"] = lumo::rgba(1, 2, 3);
    label->layout(r, Rect{30, 40, 120, 25});
    r.beginFrame(0);
    label->paint(r, theme);
    EXPECT_TRUE(r.calls.empty()) << "no provider: nothing drawn";

    int asked = 0;
    // Every call gives a new text, so "page 2" in the second paint proves that the first answer
    // was not kept.
    label->textProvider = [&asked] { return "page " + std::to_string(++asked); };
    label->paint(r, theme);
    label->paint(r, theme);
    ASSERT_EQ(r.texts().size(), 2u);
    const auto second = r.texts()[1];
    EXPECT_EQ(second.text, "page 2");
    EXPECT_EQ(second.color, lumo::rgba(1, 2, 3));
    EXPECT_FLOAT_EQ(second.x, 30);
    EXPECT_FLOAT_EQ(second.y, 42);
    ASSERT_TRUE(second.clipped) << "a long text must not spill over its neighbours";
    EXPECT_EQ(second.clip, (Rect{30, 40, 120, 25}));
}

TEST(FolderGlyphTest, FolderIsATabOverABodyAndAFileOneSheet) {
    lumo::test::FakeRenderer r;
    r.beginFrame(0);
    const lumo::Color c = lumo::rgba(10, 20, 30);
    drawFolderGlyph(r, 100, 50, true, c);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].op, Op::Rect);
    // The tab spans 46 to 48.5 and the body starts at 47, so they overlap by 1.5 and leave no gap.
    // The tab is drawn first, the body over it.
    EXPECT_EQ((Rect{r.calls[0].x, r.calls[0].y, r.calls[0].w, r.calls[0].h}), (Rect{100, 46, 6, 2.5f}));
    EXPECT_EQ(r.calls[1].op, Op::RoundedRect);
    EXPECT_EQ((Rect{r.calls[1].x, r.calls[1].y, r.calls[1].w, r.calls[1].h}), (Rect{100, 47, 14, 9}));
    EXPECT_FLOAT_EQ(r.calls[1].radius, 2);

    r.calls.clear();
    drawFolderGlyph(r, 100, 50, false, c);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].op, Op::RoundedRect);
    // The sheet is 13 high from 43.5 to 56.5, so the y passed in is its vertical middle.
    EXPECT_EQ((Rect{r.calls[0].x, r.calls[0].y, r.calls[0].w, r.calls[0].h}), (Rect{100.5f, 43.5f, 11, 13}));
    EXPECT_FLOAT_EQ(r.calls[0].radius, 1.5f);
    for (const auto& call : r.calls) EXPECT_EQ(call.color, c);
}

// A pan view of 200 x 100 at (10, 20) over a picture of the given display size.
struct PanFixture {
    ImageRenderer r;
    PanView view;
    // Not owned: the view takes over the picture in setContent, and this pointer is good only
    // while the view keeps it.
    lumo::Image* image = nullptr;
    uint64_t slot = 0;
    uint8_t px[4] = {255, 255, 255, 255};

    PanFixture(float w, float h) {
        auto img = std::make_unique<lumo::Image>();
        img->pixels = px;
        img->pixelWidth = img->pixelHeight = 1;
        img->prefWidth = w;
        img->prefHeight = h;
        // The picture points at this fixture's own slot and pixels, so a fixture must stay where
        // it was made and not be copied.
        img->textureSlot = &slot;
        image = view.setContent(std::move(img));
        relayout();
    }
    void relayout() { view.layout(r, Rect{10, 20, 200, 100}); }
    Rect at() const { return image->bounds; }
};

// The three rectangles are the picture's bounds in the same coordinates as the view, that is the
// view's corner (10, 20) plus the pan offset. wheelTaken tells whether the view used up the event,
// not whether anything moved: "wider only" takes a vertical wheel and stays put.
struct PanCase {
    const char* name;
    float contentW, contentH;
    // A drag from (100, 60) by (dragX, dragY), then a wheel of (wheelX, wheelY).
    float dragX, dragY;
    float wheelX, wheelY;
    bool pressTaken;
    bool wheelTaken;
    Rect start, afterDrag, afterWheel;
};

void PrintTo(const PanCase& c, std::ostream* os) { *os << c.name; }

class PanViewMoveTest : public ::testing::TestWithParam<PanCase> {};

TEST_P(PanViewMoveTest, MovesOnlyAlongAnAxisThatOverflowsAndNeverPastAnEdge) {
    const auto& c = GetParam();
    PanFixture f(c.contentW, c.contentH);
    EXPECT_EQ(f.at(), c.start) << c.name;
    EXPECT_EQ(f.view.onMouseDown(100, 60, 0, false, false), c.pressTaken) << c.name;
    // The drag comes in two steps, halfway and then the full distance. If each step added its
    // whole distance from the press, the picture would move one and a half times too far.
    f.view.onMouseDrag(100 + c.dragX / 2, 60 + c.dragY / 2);
    f.view.onMouseDrag(100 + c.dragX, 60 + c.dragY);
    EXPECT_FALSE(f.view.onMouseUp(100 + c.dragX, 60 + c.dragY, 0)) << "a release stays available to others";
    f.relayout();
    EXPECT_EQ(f.at(), c.afterDrag) << c.name;
    f.view.onMouseDrag(0, 0);  // released: no more movement
    EXPECT_EQ(f.view.onWheel(c.wheelX, c.wheelY), c.wheelTaken) << c.name;
    f.relayout();
    EXPECT_EQ(f.at(), c.afterWheel) << c.name;
}

// Along an axis that overflows, the offset stays between view size minus content size and 0. For
// 400 x 300 that is -200 to 0 on both axes, so a drag of +500 stops at 0, giving (10, 20), and a
// wheel of -10 (-480) stops at -200, giving (-190, -180). In "wider only" x starts at -50, and a
// drag of -80 would reach -130 but stops at -100, hence -90. An axis that fits is centred: y is 20
// + (100 - 60) / 2 = 40.
INSTANTIATE_TEST_SUITE_P(PanView, PanViewMoveTest, ::testing::Values(
    // Centred in (10, 20, 200, 100) and inert.
    PanCase{"smaller content", 100, 50, 40, 30, 1, 1, false, false,
            {60, 45, 100, 50}, {60, 45, 100, 50}, {60, 45, 100, 50}},
    PanCase{"half a pixel over is rounding", 200.5f, 100, -40, 0, 0, -1, false, false,
            {9.75f, 20, 200.5f, 100}, {9.75f, 20, 200.5f, 100}, {9.75f, 20, 200.5f, 100}},
    // 400 x 300 starts centred at offsets (-100, -100); a drag of (+30, -20) gives (-70, -120); the wheel's
    // (1, 1) adds 48 each: (-22, -72).
    PanCase{"larger both ways", 400, 300, 30, -20, 1, 1, true, true,
            {-90, -80, 400, 300}, {-60, -100, 400, 300}, {-12, -52, 400, 300}},
    // Dragging far past the left and top edges stops with the content's edge on the view's edge.
    PanCase{"dragged past the edges", 400, 300, 500, 500, -10, -10, true, true,
            {-90, -80, 400, 300}, {10, 20, 400, 300}, {-190, -180, 400, 300}},
    // Only wider: the vertical axis stays centred and ignores movement.
    PanCase{"wider only", 300, 60, -80, 40, 0, 3, true, true,
            {-40, 40, 300, 60}, {-90, 40, 300, 60}, {-90, 40, 300, 60}},
    PanCase{"taller only", 150, 180, 40, 25, 2, 0, true, true,
            {35, -20, 150, 180}, {35, 5, 150, 180}, {35, 5, 150, 180}}));

TEST(PanViewTest, RecenterCentresAgainAfterTheOwnerResizesTheContent) {
    PanFixture f(400, 300);
    f.view.onMouseDown(100, 60, 0, false, false);
    f.view.onMouseDrag(200, 160);
    f.relayout();
    // The centred offsets are -100 each, so a drag of +100 both ways brings them to 0 and the
    // picture's corner onto the view's.
    EXPECT_EQ(f.at(), (Rect{10, 20, 400, 300}));
    f.image->prefWidth = 800;
    f.image->prefHeight = 600;
    f.view.recenter = true;
    f.relayout();
    // Centring 800 x 600 gives offsets of (200 - 800) / 2 = -300 and (100 - 600) / 2 = -250. The
    // layout also clears the flag, so it acts once.
    EXPECT_EQ(f.at(), (Rect{-290, -230, 800, 600}));
    EXPECT_FALSE(f.view.recenter);
}

TEST(PanViewTest, PressesReachTheViewThroughThePictureAndPaintingIsClippedToIt) {
    PanFixture f(400, 300);
    // The picture covers this point, yet the hit goes to the view; otherwise a press on the
    // picture could not start a drag.
    EXPECT_EQ(lumo::Widget::hitTest(&f.view, 100, 60), &f.view);

    lumo::Theme theme;
    f.r.beginFrame(0);
    f.view.paintTree(f.r, theme);
    f.view.paintTree(f.r, theme);
    EXPECT_EQ(f.r.uploads, 1) << "pixels go up once; the slot keeps the texture";
    EXPECT_EQ(f.slot, 9u);
    ASSERT_EQ(f.r.images.size(), 2u);
    EXPECT_EQ(f.r.images[0], (Rect{-90, -80, 400, 300}));
    EXPECT_EQ(f.r.clipped[0], (Rect{10, 20, 200, 100}));
    EXPECT_EQ(f.r.currentClip(), nullptr) << "the clip is popped again";

    // A tree rebuilt over the same slot draws the texture without another upload.
    PanView again;
    auto img = std::make_unique<lumo::Image>();
    img->pixels = f.px;
    img->pixelWidth = img->pixelHeight = 1;
    img->prefWidth = img->prefHeight = 10;
    img->textureSlot = &f.slot;
    again.setContent(std::move(img));
    again.layout(f.r, Rect{0, 0, 50, 50});
    again.paintTree(f.r, theme);
    EXPECT_EQ(f.r.uploads, 1);
    EXPECT_EQ(f.r.textures.back(), 9u);

    f.view.visible = false;
    f.view.paintTree(f.r, theme);
    // Two draws came from the first view and one from the second; hiding the first adds none.
    EXPECT_EQ(f.r.images.size(), 3u) << "a hidden view paints nothing";
}

} // namespace
} // namespace ovrin
