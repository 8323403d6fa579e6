// The shell's screensaver frame through the GL renderer: a running screensaver's grid fills the window at the
// terminal font's cell size; nothing is painted while none runs or the window has no size.
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Context.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "shell/AppShell.h"
#include "shell/ScreensaverPainter.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

constexpr lumo::Color kGreen = 0xFF00FF00, kBlack = 0xFF000000;

TEST(ScreensaverFrameGl, PaintsTheRunningScreensaversGridCentredAtTheCellSize) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
    constexpr int kW = 240, kH = 130;
    test::GlTestWindow win(kW, kH);
    ASSERT_TRUE(win.ok()) << win.error();
    lumo::GlRenderer& r = win.renderer();
    ASSERT_TRUE(r.loadFont(test::uiFontPath().c_str()));

    test::TempDir dir;
    // Green cells, with a yellow "#" in the top-left one.
    const std::string paint = "term:clear({bg = '#00FF00'})\n term:set(1, 1, '#', {fg = '#FFFF00', bg = '#00FF00'})";
    test::writeSaver(dir.path() / "user", "solid", test::saverScript("solid", paint, paint));
    SettingsManager settings("", nullptr);
    settings.addSection(makeAppearanceSettings({"dark"}, {"solid"}));
    ScreensaverEngine engine(settings, (dir.path() / "none").string(), (dir.path() / "user").string());
    lumo::Context ui;
    AppShell shell(ui);

    const auto frame = [&](int w, int h, float scale) {
        r.beginFrame(kBlack);
        const bool painted = shell.screensaverFrame(engine, r, w, h, scale);
        r.endFrame();
        return painted;
    };
    // A frame asks the engine's worker for the grid and paints it once it has come.
    const auto finished = [&](int w, int h, float scale) {
        frame(w, h, scale);
        EXPECT_TRUE(test::settle(engine));
        return frame(w, h, scale);
    };
    EXPECT_FALSE(frame(kW, kH, 1)) << "nothing runs yet";
    engine.triggerById("solid");
    ASSERT_TRUE(test::settle(engine));
    ASSERT_TRUE(engine.isActive());
    for (const auto& [w, h] : {std::pair{0, kH}, std::pair{kW, -1}}) EXPECT_FALSE(finished(w, h, 1)) << w << "x" << h;

    ASSERT_TRUE(finished(kW, kH, 1));
    win.capture();
    const ScreensaverCell cell = measureScreensaverCell(r, 14);
    const int cols = static_cast<int>(kW / cell.width), rows = static_cast<int>(kH / cell.height);
    EXPECT_EQ(engine.grid().cols(), cols);
    EXPECT_EQ(engine.grid().rows(), rows);
    const float left = (kW - cols * cell.width) / 2, top = (kH - rows * cell.height) / 2;
    // The grid's cells are green to its edges, the margin around it keeps the cleared colour.
    EXPECT_EQ(win.pixel(kW / 2, kH / 2), kGreen);
    EXPECT_EQ(win.pixel(static_cast<int>(left + cols * cell.width) - 1, static_cast<int>(top + rows * cell.height) - 1),
              kGreen);
    if (top >= 2) EXPECT_EQ(win.pixel(kW / 2, 0), kBlack);
    if (left >= 2) EXPECT_EQ(win.pixel(0, kH / 2), kBlack);
    int yellow = 0;
    for (int y = static_cast<int>(top); y < static_cast<int>(top + cell.height); ++y)
        for (int x = static_cast<int>(left); x < static_cast<int>(left + cell.width); ++x) {
            const lumo::Color p = win.pixel(x, y);
            if (lumo::red(p) > 160 && lumo::green(p) > 160 && lumo::blue(p) < 100) ++yellow;
        }
    EXPECT_GT(yellow, 3) << "the glyph of the first cell";

    // At display scale 2 the grid is counted in logical pixels: half as many cells each way.
    ASSERT_TRUE(finished(kW, kH, 2));
    EXPECT_EQ(engine.grid().cols(), static_cast<int>(kW / 2 / cell.width));
    EXPECT_EQ(engine.grid().rows(), std::max(1, static_cast<int>(kH / 2 / cell.height)));
}

} // namespace
} // namespace ovrin
