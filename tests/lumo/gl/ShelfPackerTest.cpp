/*
 * Checks a rectangle packer through its results alone. The helper fill packs random rectangles
 * until one is refused, and expectDisjointInside compares the returned positions pairwise and
 * against the area. The first test feeds the same list through fill again after growing, so old
 * and new placements are checked together; the other two use fixed sizes to pin down refusals,
 * reset and the choice of shelf.
 */
#include "lumo/gl/ShelfPacker.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Placed {
    int x, y, w, h;
};

bool overlap(const Placed& a, const Placed& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Packs glyph-like rectangles (one text size: similar heights) until the first refusal.
std::vector<Placed> fill(lumo::ShelfPacker& p, std::mt19937& rng, std::vector<Placed> placed = {}) {
    std::uniform_int_distribution<int> width(3, 12), height(10, 16);
    for (;;) {
        Placed r{0, 0, width(rng), height(rng)};
        // The refused rectangle is left out of the list, as it has no position.
        if (!p.pack(r.w, r.h, &r.x, &r.y)) return placed;
        placed.push_back(r);
    }
}

void expectDisjointInside(const std::vector<Placed>& placed, int w, int h) {
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed& a = placed[i];
        ASSERT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= w && a.y + a.h <= h) << "placement " << i << " outside";
        for (size_t j = i + 1; j < placed.size(); ++j) {
            ASSERT_FALSE(overlap(a, placed[j])) << "placements " << i << " and " << j << " overlap";
        }
    }
}

TEST(ShelfPacker, FillsWithoutOverlapThenGrowsKeepingEveryPlacement) {
    std::mt19937 rng(7);
    lumo::ShelfPacker p(128, 128);
    std::vector<Placed> placed = fill(p, rng);
    ASSERT_GT(placed.size(), 10u);
    expectDisjointInside(placed, 128, 128);
    int area = 0;
    for (const Placed& r : placed) area += r.w * r.h;
    // The bound is 128 * 128 * 6 / 10 = 9830 of 16384 px.
    EXPECT_GT(area, 128 * 128 * 6 / 10) << "shelves waste too much of the area; used " << area;

    const size_t before = placed.size();
    p.grow(256, 256);
    placed = fill(p, rng, placed);
    EXPECT_GT(placed.size(), before * 2);
    expectDisjointInside(placed, 256, 256);
}

TEST(ShelfPacker, RefusesWhatCannotFitAndStartsOverAfterReset) {
    lumo::ShelfPacker p(64, 64);
    int x = -1, y = -1;
    EXPECT_FALSE(p.pack(65, 1, &x, &y));
    EXPECT_FALSE(p.pack(1, 65, &x, &y));
    EXPECT_FALSE(p.pack(0, 5, &x, &y));
    // Three refusals in a row must leave the output arguments untouched.
    EXPECT_EQ(x, -1);
    ASSERT_TRUE(p.pack(64, 64, &x, &y));
    EXPECT_FALSE(p.pack(1, 1, &x, &y));
    p.reset(64, 64);
    ASSERT_TRUE(p.pack(10, 10, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(ShelfPacker, SmallRectanglesDoNotTakeATallShelfWhileThereIsRoom) {
    lumo::ShelfPacker p(100, 100);
    int x = 0, y = 0;
    ASSERT_TRUE(p.pack(10, 40, &x, &y));
    ASSERT_TRUE(p.pack(10, 10, &x, &y));
    EXPECT_EQ(y, 40) << "a 10 px rectangle opened its own shelf";
    ASSERT_TRUE(p.pack(10, 9, &x, &y));
    EXPECT_EQ(y, 40) << "a close fit shares the 10 px shelf";
    // Once no new shelf fits, the tall shelf's spare width is still used.
    ASSERT_TRUE(p.pack(10, 50, &x, &y));
    // Shelves of 40, 10 and 50 px now use up the 100 px height. The 40 px shelf has 90 px of width
    // left, so 85 x 30 goes there, a closer fit than the 50 px shelf.
    ASSERT_TRUE(p.pack(85, 30, &x, &y));
    EXPECT_EQ(y, 0);
}

} // namespace
