#include "lumo/controls/Icon.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using lumo::rgba;

TEST(IconGlTest, HollowsShowTheGivenBackgroundAndSlashCrossesTheEye) {
    if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
    ovrin::test::GlTestWindow win(100, 50);
    ASSERT_TRUE(win.ok()) << win.error();
    const auto glyph = rgba(255, 255, 255), bg = rgba(0, 0, 255), clear = rgba(0, 0, 0);
    auto& r = win.renderer();
    r.beginFrame(clear);
    ovrin::drawIcon(r, ovrin::Icon::Home, 25, 25, glyph, bg);
    ovrin::drawIcon(r, ovrin::Icon::EyeOff, 75, 25, glyph, bg);
    r.endFrame();
    win.capture();
    EXPECT_EQ(win.pixel(25 - 3, 25 + 1), bg);     // left window
    EXPECT_EQ(win.pixel(25 + 2, 25 + 2), bg);     // right window
    EXPECT_EQ(win.pixel(25, 25 + 5), glyph);      // wall below the windows
    EXPECT_EQ(win.pixel(25, 25 - 5), glyph);      // roof
    EXPECT_EQ(win.pixel(25 - 9, 25), clear);      // outside
    EXPECT_EQ(win.pixel(75, 25), glyph);          // the slash passes through the centre
    EXPECT_EQ(win.pixel(75 - 10, 25 + 9), glyph); // and runs down-left beyond the eye
}

} // namespace
