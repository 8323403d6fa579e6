// A picture in a pan view painted by the GL renderer: what shows is clipped to the view and follows a drag.
#include "lumo/Theme.h"
#include "lumo/controls/Image.h"
#include "sftp/widgets/PanView.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using lumo::Color;
using lumo::rgba;

constexpr Color kBlack = rgba(0, 0, 0);
constexpr Color kRed = rgba(255, 0, 0);
constexpr Color kBlue = rgba(0, 0, 255);

TEST(PanViewGlTest, ShowsOnlyItsWindowOntoThePictureAndPansWithADrag) {
    if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
    ovrin::test::GlTestWindow win(200, 200);
    ASSERT_TRUE(win.ok()) << win.error();
    lumo::GlRenderer& r = win.renderer();

    // 40 x 40 pixels, left half red, right half blue, shown at 400 x 400 through a 100 x 100 view at (50, 50).
    std::vector<uint8_t> pixels(40 * 40 * 4);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            uint8_t* p = &pixels[static_cast<size_t>(y * 40 + x) * 4];
            p[0] = x < 20 ? 255 : 0;
            p[2] = x < 20 ? 0 : 255;
            p[3] = 255;
        }
    uint64_t slot = 0;
    ovrin::PanView view;
    auto image = std::make_unique<lumo::Image>();
    image->pixels = pixels.data();
    image->pixelWidth = image->pixelHeight = 40;
    image->prefWidth = image->prefHeight = 400;
    image->textureSlot = &slot;
    view.setContent(std::move(image));
    const lumo::Theme theme;

    auto frame = [&] {
        view.layout(r, lumo::Rect{50, 50, 100, 100});
        r.beginFrame(kBlack);
        view.paintTree(r, theme);
        r.endFrame();
        win.capture();
    };

    frame();
    ASSERT_NE(slot, 0u);
    // Centred: the seam between red and blue runs down the middle of the view.
    EXPECT_EQ(win.countDifferent(55, 55, 95, 145, kRed), 0);
    EXPECT_EQ(win.countDifferent(105, 55, 145, 145, kBlue), 0);
    EXPECT_EQ(win.countDifferent(0, 0, 200, 50, kBlack), 0) << "nothing drawn above the view";
    EXPECT_EQ(win.countDifferent(150, 0, 200, 200, kBlack), 0) << "nothing drawn right of the view";
    EXPECT_EQ(win.countDifferent(0, 150, 200, 200, kBlack), 0) << "nothing drawn below the view";

    // Dragging right by 300 would show past the left edge: it stops there, and the view shows only red.
    ASSERT_TRUE(view.onMouseDown(100, 100, 0, false, false));
    view.onMouseDrag(400, 100);
    view.onMouseUp(400, 100, 0);
    const uint64_t texture = slot;
    frame();
    EXPECT_EQ(slot, texture) << "the same texture is drawn again";
    EXPECT_EQ(win.countDifferent(50, 50, 150, 150, kRed), 0);
    EXPECT_EQ(win.countDifferent(0, 0, 50, 200, kBlack), 0) << "nothing drawn left of the view";
    r.destroyTexture(static_cast<uint32_t>(slot));
}

} // namespace
