#pragma once

#include <string>

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace ovrin {

// Opens the terminal font at the configured pixel size and measures its cell. One per program, UI thread only.
// Drawing does not use this face; its cell is the fallback when a paint supplies none.
class FontManager final {
public:
    // The shipped terminal font. Throws std::runtime_error when FreeType cannot start or the font cannot be opened.
    explicit FontManager(float size);
    FontManager(float size, const std::string& path);
    ~FontManager();
    FontManager(const FontManager&) = delete;
    FontManager& operator=(const FontManager&) = delete;

    void setSize(float size);

    float size() const { return size_; }
    float cellWidth() const { return cellWidth_; }
    float cellHeight() const { return cellHeight_; }
    const std::string& path() const { return path_; }

private:
    void applySize();

    FT_LibraryRec_* library_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
    float size_;
    float cellWidth_ = 0;
    float cellHeight_ = 0;
    std::string path_;
};

} // namespace ovrin
