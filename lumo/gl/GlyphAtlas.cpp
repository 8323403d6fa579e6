/*
 * Keeps glyph bitmaps in a square block of memory mirrored by a GL texture, with a lookup from key
 * to slot. insert finds room through place, writes the bitmap into memory and marks its rows
 * dirty; upload later sends those rows. When room runs out, place doubles the square or, at the
 * limit, empties it. Both run beforeRelayout_ first, while the old texture and size still hold.
 */
#include "lumo/gl/GlyphAtlas.h"

#include "lumo/gl/GlApi.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace lumo {

GlyphAtlas::GlyphAtlas(GlApi& gl, std::function<void()> beforeRelayout, int initialSize, int maxSize)
    : gl_(gl), beforeRelayout_(std::move(beforeRelayout)), size_(initialSize), maxSize_(maxSize),
      packer_(initialSize, initialSize) {
    GLint limit = 0;
    gl_.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    if (limit > 0) maxSize_ = std::min(maxSize_, static_cast<int>(limit));
    // Keeps the size at 16 or more and within the limit, which the driver's maximum may have
    // lowered. The packer was built with the unclamped size, and startOver resets it to this one.
    size_ = std::clamp(size_, 16, std::max(maxSize_, 16));
    maxSize_ = std::max(maxSize_, size_);
    gl_.glGenTextures(1, &texture_);
    startOver();
}

GlyphAtlas::~GlyphAtlas() { gl_.glDeleteTextures(1, &texture_); }

const GlyphAtlas::Slot* GlyphAtlas::find(uint64_t key) const {
    auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : &it->second;
}

const GlyphAtlas::Slot& GlyphAtlas::insert(uint64_t key, const uint8_t* pixels, int width, int rows, int left,
                                           int top) {
    // Each bitmap carries a one-texel border copied from its edges: linear filtering at the quad's rim then reads
    // the edge texel, as it would from a texture of its own clamped to the edge, and never a neighbour.
    const int w = width + 2, h = rows + 2;
    int x = 0, y = 0;
    if (!pixels || width <= 0 || rows <= 0) return slots_[key] = Slot{};
    // With a limit of 2048 a bordered bitmap may measure at most 1024 each way, so the bitmap
    // itself 1022.
    if (w > maxSize_ / 2 || h > maxSize_ / 2) {
        spdlog::warn("lumo: glyph of {}x{} pixels is too large for the glyph atlas; not drawn", width, rows);
        return slots_[key] = Slot{};
    }
    // place may empty slots_, so the key is entered only after it returns.
    if (!place(w, h, &x, &y)) return slots_[key] = Slot{};
    writeBitmap(x, y, pixels, width, rows);
    return slots_[key] = Slot{x + 1, y + 1, width, rows, left, top};
}

void GlyphAtlas::clear() {
    beforeRelayout_();
    startOver();
}

bool GlyphAtlas::place(int w, int h, int* x, int* y) {
    if (packer_.pack(w, h, x, y)) return true;
    while (size_ < maxSize_) {
        // Growing leaves glyphs at their texels but changes size_, by which texture coordinates
        // are divided, so queued vertices have to be drawn before it changes.
        beforeRelayout_();
        const int grown = std::min(size_ * 2, maxSize_);
        std::vector<uint8_t> bigger(static_cast<size_t>(grown) * grown, 0);
        // Copied row by row because the longer rows put each one at a new offset.
        for (int row = 0; row < size_; ++row) {
            std::memcpy(&bigger[static_cast<size_t>(row) * grown], &pixels_[static_cast<size_t>(row) * size_],
                        static_cast<size_t>(size_));
        }
        pixels_.swap(bigger);
        size_ = grown;
        packer_.grow(size_, size_);
        allocateTexture();
        if (packer_.pack(w, h, x, y)) return true;
    }
    spdlog::info("lumo: glyph atlas full at {}x{}; starting it over", size_, size_);
    beforeRelayout_();
    startOver();
    return packer_.pack(w, h, x, y);
}

void GlyphAtlas::startOver() {
    slots_.clear();
    pixels_.assign(static_cast<size_t>(size_) * size_, 0);
    packer_.reset(size_, size_);
    int x = 0, y = 0;
    packer_.pack(kWhiteBlock, kWhiteBlock, &x, &y);  // the first placement is always the corner (0, 0)
    for (int row = 0; row < kWhiteBlock; ++row) {
        std::memset(&pixels_[static_cast<size_t>(row) * size_], 255, kWhiteBlock);
    }
    allocateTexture();
}

void GlyphAtlas::allocateTexture() {
    gl_.glBindTexture(GL_TEXTURE_2D, texture_);
    // Rows of single bytes need not be a multiple of four long, which GL assumes by default.
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, size_, size_, 0, GL_RED, GL_UNSIGNED_BYTE, pixels_.data());
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The whole copy has just been sent, so no row is left waiting.
    dirtyTop_ = dirtyBottom_ = 0;
}

// x and y are the corner of the bordered cell, not of the glyph. For three rows the loop reads
// source rows 0, 0, 1, 2, 2, which repeats the top and bottom edges.
void GlyphAtlas::writeBitmap(int x, int y, const uint8_t* pixels, int width, int rows) {
    const auto stride = static_cast<size_t>(size_);
    for (int row = -1; row <= rows; ++row) {
        const uint8_t* src = pixels + static_cast<size_t>(std::clamp(row, 0, rows - 1)) * width;
        uint8_t* dst = &pixels_[static_cast<size_t>(y + 1 + row) * stride + static_cast<size_t>(x)];
        dst[0] = src[0];
        std::memcpy(dst + 1, src, static_cast<size_t>(width));
        dst[width + 1] = src[width - 1];
    }
    markDirty(y, y + rows + 2);
}

// The range excludes y1, and equal ends mean it is empty; otherwise it widens to cover both spans.
void GlyphAtlas::markDirty(int y0, int y1) {
    if (dirtyBottom_ <= dirtyTop_) {
        dirtyTop_ = y0;
        dirtyBottom_ = y1;
        return;
    }
    dirtyTop_ = std::min(dirtyTop_, y0);
    dirtyBottom_ = std::max(dirtyBottom_, y1);
}

void GlyphAtlas::upload() {
    if (dirtyBottom_ <= dirtyTop_) return;
    gl_.glBindTexture(GL_TEXTURE_2D, texture_);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Full-width rows lie back to back in pixels_, so they can be sent without a row length
    // setting.
    gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, dirtyTop_, size_, dirtyBottom_ - dirtyTop_, GL_RED, GL_UNSIGNED_BYTE,
                        &pixels_[static_cast<size_t>(dirtyTop_) * size_]);
    dirtyTop_ = dirtyBottom_ = 0;
}

} // namespace lumo
