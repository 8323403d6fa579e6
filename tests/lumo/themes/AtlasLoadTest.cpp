/*
 * Follows the life of the texture behind a skin atlas. A renderer that hands out numbered ids and
 * logs destroyed ones stands in for the graphics side, while real files in a temporary folder
 * drive load. The table covers loads that fail after the texture was created, and the last test
 * covers a missing image, a reload and clear.
 */
#include "lumo/themes/AtlasManager.h"
#include "tests/lumo/FakeRenderer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Hands out texture ids and remembers which were destroyed.
class TextureRenderer : public lumo::test::FakeRenderer {
public:
    // Ids start at 1, which leaves 0 to mean that there is no texture.
    uint32_t createTexture(const uint8_t*, int, int) override { return ++lastId; }
    void destroyTexture(uint32_t id) override { destroyed.push_back(id); }
    uint32_t lastId = 0;
    std::vector<uint32_t> destroyed;
};

struct LoadCase {
    const char* name;
    const char* json;  // null: no atlas.json at all
};

class AtlasLoadFailureTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(AtlasLoadFailureTest, ReleasesTheTextureAndHoldsNoSlices) {
    const auto& c = GetParam();
    ovrin::test::TempDir dir("ovrin-atlas-load");
    const uint8_t px[2 * 2 * 4] = {};
    // The image is valid in each case, so the failure comes from the JSON that is read with it.
    ASSERT_TRUE(stbi_write_png((dir.path() / "atlas.png").string().c_str(), 2, 2, 4, px, 8));
    if (c.json) ovrin::test::writeFile(dir.path() / "atlas.json", c.json);
    // Declared before the atlas, which keeps a pointer to it, so that it is destroyed after the
    // atlas.
    TextureRenderer r;
    lumo::AtlasManager atlas;
    atlas.setRenderer(&r);
    EXPECT_FALSE(atlas.load(dir.path().string(), 1.0f)) << c.name;
    // Id 1 in this list proves that the texture was created and then given back, not merely never
    // made.
    EXPECT_EQ(r.destroyed, std::vector<uint32_t>{1}) << c.name;
    EXPECT_EQ(atlas.texture(), 0u) << c.name;
    EXPECT_FALSE(atlas.isLoaded()) << c.name;
    EXPECT_TRUE(atlas.slices().empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(AtlasManager, AtlasLoadFailureTest, ::testing::Values(
    LoadCase{"no atlas.json", nullptr},
    LoadCase{"not JSON", "{ slices"},
    LoadCase{"empty slices", R"({"slices": []})"},
    LoadCase{"only malformed entries", R"({"slices": [{"element": "panel", "x": "1", "y": 0, "w": 1, "h": 1}]})"}));

TEST(AtlasLoadTest, MissingImageCreatesNothingAndSuccessKeepsTheTextureUntilCleared) {
    ovrin::test::TempDir dir("ovrin-atlas-load");
    TextureRenderer r;
    lumo::AtlasManager atlas;
    atlas.setRenderer(&r);
    ovrin::test::writeFile(dir.path() / "atlas.json", R"({"slices": [{"element": "panel", "x": 0, "y": 0, "w": 1, "h": 1}]})");
    EXPECT_FALSE(atlas.load(dir.path().string(), 1.0f));
    EXPECT_EQ(r.lastId, 0u);
    const uint8_t px[2 * 2 * 4] = {};
    ASSERT_TRUE(stbi_write_png((dir.path() / "atlas.png").string().c_str(), 2, 2, 4, px, 8));
    ASSERT_TRUE(atlas.load(dir.path().string(), 1.0f));
    EXPECT_EQ(atlas.texture(), 1u);
    EXPECT_TRUE(r.destroyed.empty());
    // The second load creates id 2 and destroys id 1, so just one texture stays alive.
    ASSERT_TRUE(atlas.load(dir.path().string(), 1.0f));  // a reload replaces the texture
    EXPECT_EQ(r.destroyed, std::vector<uint32_t>{1});
    atlas.clear();
    EXPECT_EQ(r.destroyed, (std::vector<uint32_t>{1, 2}));
}

} // namespace
