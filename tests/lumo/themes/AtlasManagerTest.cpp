/*
 * Checks how atlas descriptions become slices and how a theme folder brings its atlas along.
 * Parsing is tested on JSON strings with a given texture size; loading uses real images and files
 * in a temporary theme folder. There, the u coordinate of one slice reveals which image was
 * picked, because the same pixel position is divided by a different width. The last part goes
 * through ThemeEngine, which loads and empties its atlas as themes change.
 */
#include "lumo/themes/AtlasManager.h"
#include "lumo/themes/ThemeEngine.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <filesystem>

namespace {

using lumo::AtlasManager;
using lumo::SkinElement;
using lumo::SkinState;
namespace fs = std::filesystem;

TEST(AtlasManagerParse, StoresSlicesInTextureCoordinates) {
    AtlasManager atlas;
    // Of the seven entries three are kept. A string coordinate, a missing x, a missing element and
    // a bare number each drop their own entry and leave the rest of the file usable.
    ASSERT_TRUE(atlas.parseSlices(R"({"slices": [
        {"element": "panel", "x": 8, "y": 16, "w": 32, "h": 24, "borderTop": 3, "borderLeft": 2.7},
        {"element": "input_frame", "state": "Hovered", "x": 0, "y": 0, "w": 1, "h": 1},
        {"element": "fancy_widget", "state": "disabled", "x": 0, "y": 0, "w": 2, "h": 2},
        {"element": "tooltip", "x": "8", "y": 0, "w": 1, "h": 1},
        {"element": "tooltip", "y": 0, "w": 1, "h": 1},
        {"state": "normal", "x": 0, "y": 0, "w": 1, "h": 1},
        7
    ]})", 256, 128));
    EXPECT_EQ(atlas.slices().size(), 3u);
    const lumo::AtlasSlice* panel = atlas.find(SkinElement::Panel, SkinState::Normal);
    ASSERT_NE(panel, nullptr);
    // Pixels are divided by the texture size: 8 / 256 for u, 16 / 128 for v, 32 / 256 for the
    // width and 24 / 128 for the height.
    EXPECT_FLOAT_EQ(panel->u, 0.03125f);
    EXPECT_FLOAT_EQ(panel->v, 0.125f);
    EXPECT_FLOAT_EQ(panel->uw, 0.125f);
    EXPECT_FLOAT_EQ(panel->vh, 0.1875f);
    EXPECT_FLOAT_EQ(panel->width, 32);
    EXPECT_EQ(panel->borderTop, 3);
    // The fraction of 2.7 is cut off, not rounded.
    EXPECT_EQ(panel->borderLeft, 2);
    // "Hovered" with a capital matches no state, so the entry falls back to normal.
    EXPECT_NE(atlas.find(SkinElement::InputFrame, SkinState::Normal), nullptr);  // names are case-sensitive
    EXPECT_NE(atlas.find(SkinElement::Button, SkinState::Disabled), nullptr);    // unknown element: button
    EXPECT_EQ(atlas.find(SkinElement::Tooltip, SkinState::Normal), nullptr);     // malformed entries skipped
}

TEST(AtlasManagerParse, RejectsUnusableFiles) {
    AtlasManager atlas;
    EXPECT_FALSE(atlas.parseSlices(R"({"slices": []})", 10, 10));
    EXPECT_FALSE(atlas.parseSlices(R"({"slices": {}})", 10, 10));
    EXPECT_FALSE(atlas.parseSlices("[1, 2]", 10, 10));
    EXPECT_FALSE(atlas.parseSlices("{ nope", 10, 10));
    // The slice itself is fine, but a texture width of 0 cannot serve as a divisor for its
    // coordinates.
    EXPECT_FALSE(atlas.parseSlices(R"({"slices": [{"element": "panel", "x": 0, "y": 0, "w": 1, "h": 1}]})", 0, 10));
    // Duplicates: the later entry wins and counts once.
    ASSERT_TRUE(atlas.parseSlices(R"({"slices": [{"element": "panel", "x": 0, "y": 0, "w": 1, "h": 1},
                                                 {"element": "panel", "x": 5, "y": 0, "w": 1, "h": 1}]})", 10, 10));
    EXPECT_EQ(atlas.slices().size(), 1u);
    EXPECT_FLOAT_EQ(atlas.find(SkinElement::Panel, SkinState::Normal)->u, 0.5f);
}

TEST(AtlasManagerLoad, ThemeFolderAtlasPicksImageByScale) {
    ovrin::test::TempDir config("ovrin-atlas");
    const fs::path dir = config.path() / "themes" / "skinned";
    fs::create_directories(dir);
    const uint8_t px[4 * 4 * 4] = {};
    ASSERT_TRUE(stbi_write_png((dir / "atlas.png").string().c_str(), 4, 4, 4, px, 16));
    ovrin::test::writeFile(dir / "theme.json", R"({"name": "Skinned"})");
    ovrin::test::writeFile(dir / "atlas.json", R"({"slices": [{"element": "button", "x": 2, "y": 0, "w": 2, "h": 4}]})");

    AtlasManager atlas;
    // The slice starts at x = 2, and 2 / 4 = 0.5 shows that the 4 px wide image was used. No
    // renderer is set, and load still succeeds.
    EXPECT_TRUE(atlas.load(dir.string(), 2.0f));  // no 2x image: the plain one
    EXPECT_FLOAT_EQ(atlas.find(SkinElement::Button, SkinState::Normal)->u, 0.5f);
    ASSERT_TRUE(stbi_write_png((dir / "atlas@2x.png").string().c_str(), 8, 8, 4, std::vector<uint8_t>(256).data(), 32));
    EXPECT_TRUE(atlas.load(dir.string(), 2.0f));
    // Now 2 / 8 = 0.25 shows the 8 px wide image. A scale of 1.49 goes back to the plain one.
    EXPECT_FLOAT_EQ(atlas.find(SkinElement::Button, SkinState::Normal)->u, 0.25f);
    EXPECT_TRUE(atlas.load(dir.string(), 1.49f));
    EXPECT_FLOAT_EQ(atlas.find(SkinElement::Button, SkinState::Normal)->u, 0.5f);

    // The engine gets the folder above "themes" and finds the skinned theme in it.
    lumo::ThemeEngine engine(config.path().string());
    ASSERT_EQ(engine.listThemes().size(), 1u);
    EXPECT_TRUE(engine.listThemes()[0].hasAtlas);
    EXPECT_TRUE(engine.setTheme("skinned", 1.0f));
    EXPECT_EQ(engine.atlas().slices().size(), 1u);
    EXPECT_TRUE(engine.setTheme("dark", 1.0f));
    // Changing to a theme without an atlas must drop the old slices, or the new theme would keep
    // the old skin.
    EXPECT_TRUE(engine.atlas().slices().empty());

    // A broken atlas leaves the theme applied.
    fs::remove(dir / "atlas.png");
    // The 2x image is still in the folder, but at scale 1 it does not stand in for the missing
    // plain one. setTheme reports success all the same, with no slices.
    EXPECT_TRUE(engine.setTheme("skinned", 1.0f));
    EXPECT_EQ(engine.effectiveTheme().name, "Skinned");
    EXPECT_TRUE(engine.atlas().slices().empty());
}

} // namespace
