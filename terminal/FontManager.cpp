/*
 * Opens one FreeType face and derives a cell size from it: the width is the advance of 'M', the
 * height is the pixel size itself. Construction takes the library, then the face, then measures,
 * and setSize repeats only the measuring.
 */
#include "terminal/FontManager.h"

#include "app/platform/Paths.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <spdlog/spdlog.h>

#include <stdexcept>

namespace ovrin {

FontManager::FontManager(float size) : FontManager(size, resolveAssetPath("fonts/JetBrainsMono-Regular.ttf")) {}

FontManager::FontManager(float size, const std::string& path) : size_(size), path_(path) {
    spdlog::info("Loading font: {}", path_);
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        throw std::runtime_error("FontManager: FT_Init_FreeType failed");
    }
    if (FT_New_Face(library_, path_.c_str(), 0, &face_) != 0) {
        face_ = nullptr;
        // A constructor that throws never reaches the destructor, so the library is released here.
        FT_Done_FreeType(library_);
        library_ = nullptr;
        throw std::runtime_error("Failed to load font: " + path_);
    }
    applySize();
    spdlog::info("Font loaded: cell={:.1f}x{:.1f}", cellWidth_, cellHeight_);
}

FontManager::~FontManager() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
}

void FontManager::setSize(float size) {
    if (size == size_) return;
    size_ = size;
    applySize();
    spdlog::info("Font size changed: {:.0f}px, cell={:.1f}x{:.1f}", size_, cellWidth_, cellHeight_);
}

void FontManager::applySize() {
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size_));
    // The advance counts 64ths of a pixel, so 576 gives a width of 9.0; when the glyph cannot be
    // loaded the earlier width stays.
    if (FT_Load_Char(face_, 'M', FT_LOAD_DEFAULT) == 0)
        cellWidth_ = static_cast<float>(face_->glyph->advance.x) / 64.0f;
    cellHeight_ = size_;
}

} // namespace ovrin
