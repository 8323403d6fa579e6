/*
 * Checks how a GlyphAtlas stores glyph bitmaps as it fills up, starting at 64 texels and limited
 * to 128. The fixture provides a GL context and counts the atlas's callbacks in relayouts_, and
 * the tests use that count together with size() and find() to tell growing from starting over.
 * Bitmaps with nothing to store are covered too.
 */
#include "lumo/gl/GlyphAtlas.h"

#include "lumo/gl/GlApi.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lumo::GlyphAtlas;
using ovrin::test::GlTestWindow;

class GlyphAtlasTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
        win_ = std::make_unique<GlTestWindow>(16, 16);
        ASSERT_TRUE(win_->ok()) << win_->error();
        // A null result means that the functions were loaded; it needs the context made by the
        // window above.
        ASSERT_EQ(gl_.load(&SDL_GL_GetProcAddress), nullptr);
        atlas_ = std::make_unique<GlyphAtlas>(gl_, [this] { ++relayouts_; }, 64, 128);
    }
    void TearDown() override { atlas_.reset(); }

    std::unique_ptr<GlTestWindow> win_;
    lumo::GlApi gl_;
    std::unique_ptr<GlyphAtlas> atlas_;
    int relayouts_ = 0;
    // The 400 bytes also cover the largest size passed with it, 70 x 5 = 350.
    std::vector<uint8_t> bitmap_ = std::vector<uint8_t>(20 * 20, 200);
};

// With the border, a slot at x 4 and 10 wide takes up 3 to 15, so the next one in the row may
// start at x 16 and is then free of it.
bool overlap(const GlyphAtlas::Slot& a, const GlyphAtlas::Slot& b) {
    // Slots include their one-texel border.
    return a.x - 1 < b.x + b.width + 1 && b.x - 1 < a.x + a.width + 1 && a.y - 1 < b.y + b.rows + 1 &&
           b.y - 1 < a.y + a.rows + 1;
}

TEST_F(GlyphAtlasTest, GrowsKeepingGlyphsThenStartsOverWhenFullAtTheLimit) {
    std::vector<GlyphAtlas::Slot> slots;
    uint64_t key = 1;
    // The key limit ends the loop with a failure if the atlas never grows.
    while (atlas_->size() == 64) {
        slots.push_back(atlas_->insert(key++, bitmap_.data(), 10, 10, 1, 9));
        ASSERT_LT(key, 100u) << "the atlas never grew";
    }
    EXPECT_EQ(atlas_->size(), 128);
    EXPECT_EQ(relayouts_, 1) << "pending vertices must be drawn before the atlas grows";
    for (uint64_t k = 1; k < key; ++k) ASSERT_NE(atlas_->find(k), nullptr) << "growing lost glyph " << k;
    slots.pop_back();  // placed after growing

    // The key of the glyph whose insertion made the atlas grow.
    const uint64_t firstAfterGrowth = key - 1;
    // Fills the atlas at its limit until the callback fires a second time, which marks the
    // start-over.
    while (relayouts_ == 1) {
        atlas_->insert(key++, bitmap_.data(), 10, 10, 1, 9);
        ASSERT_LT(key, 1000u) << "the atlas never started over";
    }
    EXPECT_EQ(atlas_->size(), 128);
    EXPECT_EQ(atlas_->find(1), nullptr) << "starting over keeps no stale glyph";
    EXPECT_EQ(atlas_->find(firstAfterGrowth), nullptr);
    const GlyphAtlas::Slot* last = atlas_->find(key - 1);
    ASSERT_NE(last, nullptr) << "the glyph that did not fit is stored after starting over";
    EXPECT_EQ(last->width, 10);

    // No glyph overlaps another or the white block in the corner.
    const GlyphAtlas::Slot white{0, 0, 3, 3, 0, 0};
    // These slots were returned before growth, and they are compared pair by pair.
    for (size_t i = 0; i < slots.size(); ++i) {
        ASSERT_FALSE(overlap(slots[i], white)) << i;
        for (size_t j = i + 1; j < slots.size(); ++j) ASSERT_FALSE(overlap(slots[i], slots[j])) << i << " " << j;
    }
}

TEST_F(GlyphAtlasTest, EmptyAndOversizedBitmapsAreRememberedAsNothingToDraw) {
    struct Case {
        const char* name;
        const uint8_t* pixels;
        int w, h;
    };
    // Half the limit is 64, so 70 is too large in either direction.
    const Case cases[] = {{"no pixels", nullptr, 5, 5},
                          {"zero width", bitmap_.data(), 0, 5},
                          {"wider than half the limit", bitmap_.data(), 70, 5},
                          {"taller than half the limit", bitmap_.data(), 5, 70}};
    uint64_t key = 500;
    for (const Case& c : cases) {
        EXPECT_EQ(atlas_->insert(key, c.pixels, c.w, c.h, 0, 0).width, 0) << c.name;
        // Looks up the key just stored, then moves on, so each case gets its own key.
        const GlyphAtlas::Slot* stored = atlas_->find(key++);
        ASSERT_NE(stored, nullptr) << c.name << ": would be rasterised again on every draw";
        EXPECT_EQ(stored->width, 0) << c.name;
    }
    EXPECT_EQ(atlas_->size(), 64) << "refused bitmaps must not grow the atlas";
    atlas_->insert(1, bitmap_.data(), 8, 8, 0, 0);
    atlas_->clear();
    EXPECT_EQ(atlas_->find(1), nullptr);
    // One callback in the whole test: the refused bitmaps must not add to it.
    EXPECT_EQ(relayouts_, 1);
}

} // namespace
