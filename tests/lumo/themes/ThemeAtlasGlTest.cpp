#include "lumo/themes/ThemeEngine.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(ThemeAtlasGlTest, AtlasTextureFollowsTheRendererAndTheTheme) {
    if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
    ovrin::test::GlTestWindow win(64, 64);
    ASSERT_TRUE(win.ok()) << win.error();
    ovrin::test::TempDir config("ovrin-atlas-gl");
    const fs::path dir = config.path() / "themes" / "skinned";
    fs::create_directories(dir);
    const std::vector<uint8_t> px(4 * 4 * 4, 255);
    ASSERT_TRUE(stbi_write_png((dir / "atlas.png").string().c_str(), 4, 4, 4, px.data(), 16));
    ovrin::test::writeFile(dir / "theme.json", "{}");
    ovrin::test::writeFile(dir / "atlas.json", R"({"slices": [{"element": "panel", "x": 0, "y": 0, "w": 4, "h": 4}]})");

    lumo::ThemeEngine engine(config.path().string());
    ASSERT_TRUE(engine.setTheme("skinned", 1.0f));  // before the renderer exists: slices only
    EXPECT_EQ(engine.atlas().texture(), 0u);
    engine.setRenderer(&win.renderer());
    const uint32_t tex = engine.atlas().texture();
    EXPECT_NE(tex, 0u);
    ASSERT_TRUE(engine.setTheme("light", 1.0f));
    EXPECT_EQ(engine.atlas().texture(), 0u);
    engine.setRenderer(nullptr);
}

} // namespace
