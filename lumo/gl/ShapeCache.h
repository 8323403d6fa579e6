#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumo {

// Shaped runs of recently drawn or measured strings, so a label painted every frame is shaped once and not on
// every measure and draw. Least recently used runs are dropped beyond the capacity.
class ShapeCache final {
public:
    struct Glyph {
        uint32_t index;
        float advance, offsetX, offsetY;  // device pixels
    };

    explicit ShapeCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    ShapeCache(const ShapeCache&) = delete;
    ShapeCache& operator=(const ShapeCache&) = delete;

    // The run for text at pixelSize, or null; a hit becomes the most recently used entry.
    const std::vector<Glyph>* find(int pixelSize, std::string_view text);
    // Stores a run (replacing the least recently used one when full) and returns the stored copy.
    const std::vector<Glyph>& insert(int pixelSize, std::string_view text, const std::vector<Glyph>& glyphs);
    void clear();
    size_t size() const { return index_.size(); }

private:
    struct Entry {
        std::string key;
        std::vector<Glyph> glyphs;
    };

    void makeKey(int pixelSize, std::string_view text);

    size_t capacity_;
    std::list<Entry> entries_;  // most recently used first; nodes never move, so the index can view their keys
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
    std::string key_;
};

} // namespace lumo
