#pragma once

#include "lumo/gl/ShelfPacker.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace lumo {

struct GlApi;

// Every glyph bitmap the renderer has rasterised, packed into one single-channel texture, plus a small white block
// that solid fills sample so shapes and text can share a draw call. Starts small and doubles up to a limit; when the
// limit is full it starts over empty (glyphs in use are rasterised again on demand).
//
// A copy of the texture is kept in memory: new glyphs are written there and sent in one upload before the next draw,
// and growing re-sends it whole.
class GlyphAtlas final {
public:
    // A glyph's place in the texture (texels) and its bitmap metrics; width 0 means there is nothing to draw.
    struct Slot {
        int x = 0, y = 0, width = 0, rows = 0, left = 0, top = 0;
    };

    // beforeRelayout runs before glyphs move or vanish (growing, starting over), so vertices that point at the
    // current layout can be drawn first.
    GlyphAtlas(GlApi& gl, std::function<void()> beforeRelayout, int initialSize = 512, int maxSize = 2048);
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    const Slot* find(uint64_t key) const;
    // Stores a bitmap of rows top to bottom, width bytes each. An empty bitmap, or one larger than the atlas can
    // ever hold, is stored as a slot with nothing to draw so it is not tried again.
    const Slot& insert(uint64_t key, const uint8_t* pixels, int width, int rows, int left, int top);
    // Drops every glyph (a new font was loaded).
    void clear();
    // Sends the rows written since the last upload; call before drawing with the texture.
    void upload();

    uint32_t texture() const { return texture_; }
    int size() const { return size_; }
    // Texture coordinates of a texel inside the white block: every filtered sample there is exactly 1.
    float whiteU() const { return kWhiteCentre / static_cast<float>(size_); }
    float whiteV() const { return whiteU(); }

private:
    static constexpr int kWhiteBlock = 4;
    static constexpr float kWhiteCentre = 2.0f;

    bool place(int w, int h, int* x, int* y);
    void allocateTexture();
    void startOver();
    void writeBitmap(int x, int y, const uint8_t* pixels, int width, int rows);
    void markDirty(int y0, int y1);

    GlApi& gl_;
    std::function<void()> beforeRelayout_;
    int size_, maxSize_;
    uint32_t texture_ = 0;
    std::vector<uint8_t> pixels_;
    ShelfPacker packer_;
    std::unordered_map<uint64_t, Slot> slots_;
    int dirtyTop_ = 0, dirtyBottom_ = 0;
};

} // namespace lumo
