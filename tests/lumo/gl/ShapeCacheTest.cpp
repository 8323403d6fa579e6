#include "lumo/gl/ShapeCache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lumo::ShapeCache;

std::vector<ShapeCache::Glyph> run(uint32_t first, size_t n) {
    std::vector<ShapeCache::Glyph> g;
    for (size_t i = 0; i < n; ++i) g.push_back({first + static_cast<uint32_t>(i), 8.0f, 0, 0});
    return g;
}

TEST(ShapeCache, KeysOnTextAndPixelSize) {
    ShapeCache cache(8);
    cache.insert(13, "abc", run(1, 3));
    cache.insert(26, "abc", run(100, 3));
    ASSERT_NE(cache.find(13, "abc"), nullptr);
    EXPECT_EQ(cache.find(13, "abc")->front().index, 1u);
    EXPECT_EQ(cache.find(26, "abc")->front().index, 100u);
    EXPECT_EQ(cache.find(13, "abcd"), nullptr);
    EXPECT_EQ(cache.find(13, "ab"), nullptr);
    EXPECT_EQ(cache.find(14, "abc"), nullptr);
    // Storing an existing key replaces its run instead of adding a second entry.
    cache.insert(13, "abc", run(50, 2));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.find(13, "abc")->size(), 2u);
    cache.clear();
    EXPECT_EQ(cache.find(26, "abc"), nullptr);
}

TEST(ShapeCache, DropsTheLeastRecentlyUsedRunWhenFull) {
    ShapeCache cache(3);
    cache.insert(13, "one", run(1, 1));
    cache.insert(13, "two", run(2, 1));
    cache.insert(13, "three", run(3, 1));
    ASSERT_NE(cache.find(13, "one"), nullptr);  // now the most recent: "two" is the oldest
    cache.insert(13, "four", run(4, 1));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find(13, "two"), nullptr);
    // The reused entry holds the new run, and the survivors keep theirs.
    EXPECT_EQ(cache.find(13, "four")->front().index, 4u);
    EXPECT_EQ(cache.find(13, "one")->front().index, 1u);
    EXPECT_EQ(cache.find(13, "three")->front().index, 3u);
    // Many evictions in a row keep the index and the list consistent.
    for (int i = 0; i < 100; ++i) cache.insert(13, "s" + std::to_string(i), run(static_cast<uint32_t>(i), 1));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find(13, "s99")->front().index, 99u);
    EXPECT_EQ(cache.find(13, "s96"), nullptr);
}

} // namespace
