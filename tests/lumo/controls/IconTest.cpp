/*
 * Checks the icon drawing without a window by passing drawIcon a renderer that records instead of
 * painting. The recorder gathers the colour of each shape and a box around all their corners, and
 * fails the test on text, images, gradients or broken meshes. The tests then compare the colours
 * and the box with what is allowed, using a fresh recorder for each icon so that nothing carries
 * over.
 */
#include "lumo/controls/Icon.h"
#include "lumo/Renderer.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using lumo::Color;

// Records the colours and bounds of every primitive an icon draws.
class RecordingRenderer final : public lumo::Renderer {
public:
    std::vector<Color> colours;
    // Starts inside out, so the first point recorded sets both the minimum and the maximum.
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;

    void beginFrame(Color) override {}
    void endFrame() override {}
    void logicalSize(int* w, int* h) override { *w = *h = 100; }
    void fillMesh(const std::vector<lumo::MeshVertex>& v, const std::vector<uint32_t>& idx) override {
        // The indices must form whole triangles and refer to existing vertices.
        ASSERT_EQ(idx.size() % 3, 0u);
        for (uint32_t i : idx) ASSERT_LT(i, v.size());
        for (const auto& p : v) {
            colours.push_back(p.color);
            extend(p.x, p.y);
        }
    }
    void fillRoundedRect(float cx, float cy, float w, float h, float, Color top, Color bottom) override {
        // Equal ends mean a flat fill, so recording top alone loses nothing.
        EXPECT_EQ(top, bottom);
        colours.push_back(top);
        // The position is the centre, so a width of 10 around 50 spans 45 to 55.
        extend(cx - w / 2, cy - h / 2);
        extend(cx + w / 2, cy + h / 2);
    }
    void fillRect(float x, float y, float w, float h, Color c) override {
        colours.push_back(c);
        extend(x, y);
        extend(x + w, y + h);
    }
    void drawText(float, float, float, Color, const char*) override { ADD_FAILURE() << "icons draw no text"; }
    lumo::Size measureText(float, const char*) override { return {}; }
    uint32_t createTexture(const uint8_t*, int, int) override { return 0; }
    void drawImage(uint32_t, const lumo::Rect&, Color) override { ADD_FAILURE() << "icons draw no images"; }
    void destroyTexture(uint32_t) override {}
    void setClip(const lumo::Rect*) override {}

private:
    void extend(float x, float y) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
};

constexpr Color kGlyph = 0xFF0000FFu, kBg = 0xFF00FF00u;

TEST(DrawIcon, EveryIconStaysNearItsCentreAndUsesOnlyItsTwoColours) {
    // Hollow icons punch with the background passed in; the others never paint it.
    const std::set<ovrin::Icon> hollow{ovrin::Icon::Home, ovrin::Icon::Eye,  ovrin::Icon::EyeOff, ovrin::Icon::Copy,
                                       ovrin::Icon::Trash, ovrin::Icon::Key, ovrin::Icon::Document};
    // The valid icons are the values 0 to 19; a new icon needs this bound raised, and an entry in
    // hollow if it uses the background.
    for (int i = 0; i < 20; ++i) {
        const auto icon = static_cast<ovrin::Icon>(i);
        RecordingRenderer r;
        ovrin::drawIcon(r, icon, 50, 40, kGlyph, kBg);
        ASSERT_FALSE(r.colours.empty()) << "icon " << i;
        const std::set<Color> used(r.colours.begin(), r.colours.end());
        EXPECT_TRUE(used.count(kGlyph)) << "icon " << i;
        // Checked both ways: a hollow icon must use the background colour and a solid one must
        // not.
        EXPECT_EQ(used.count(kBg) == 1, hollow.count(icon) == 1) << "icon " << i;
        EXPECT_LE(used.size(), 2u) << "icon " << i;
        // The slash of EyeOff reaches furthest: 12 px plus its half thickness.
        EXPECT_GE(r.minX, 50 - 15.0f) << "icon " << i;
        EXPECT_LE(r.maxX, 50 + 15.0f) << "icon " << i;
        EXPECT_GE(r.minY, 40 - 15.0f) << "icon " << i;
        EXPECT_LE(r.maxY, 40 + 15.0f) << "icon " << i;
    }
}

TEST(DrawIcon, ValuesOutsideTheSetDrawNothing) {
    // 20 is the first value past the last icon, and -1 lies just below the first.
    for (int v : {20, 21, -1, 1000}) {
        RecordingRenderer r;
        ovrin::drawIcon(r, static_cast<ovrin::Icon>(v), 0, 0, kGlyph, kBg);
        EXPECT_TRUE(r.colours.empty()) << v;
    }
}

} // namespace
