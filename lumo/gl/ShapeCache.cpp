/*
 * Pairs a list in order of use with an index into it; find and insert build the key in key_, and a
 * hit is spliced to the front, which leaves iterators valid.
 */
#include "lumo/gl/ShapeCache.h"

#include <cstring>

namespace lumo {

// The size takes a fixed number of leading bytes, so no two pairs of size and text share a key.
void ShapeCache::makeKey(int pixelSize, std::string_view text) {
    key_.resize(sizeof pixelSize);
    std::memcpy(key_.data(), &pixelSize, sizeof pixelSize);
    key_.append(text);
}

const std::vector<ShapeCache::Glyph>* ShapeCache::find(int pixelSize, std::string_view text) {
    makeKey(pixelSize, text);
    auto it = index_.find(key_);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->glyphs;
}

const std::vector<ShapeCache::Glyph>& ShapeCache::insert(int pixelSize, std::string_view text,
                                                         const std::vector<Glyph>& glyphs) {
    makeKey(pixelSize, text);
    if (auto it = index_.find(key_); it != index_.end()) {
        entries_.splice(entries_.begin(), entries_, it->second);
        it->second->glyphs = glyphs;
        return it->second->glyphs;
    }
    if (index_.size() >= capacity_) {
        // Reuse the oldest node, and with it the memory of its key and run.
        index_.erase(entries_.back().key);
        entries_.splice(entries_.begin(), entries_, std::prev(entries_.end()));
    } else {
        entries_.emplace_front();
    }
    Entry& e = entries_.front();
    e.key = key_;
    e.glyphs = glyphs;
    // Views the node's own key, since key_ is overwritten by the next lookup.
    index_.emplace(e.key, entries_.begin());
    return e.glyphs;
}

void ShapeCache::clear() {
    index_.clear();
    entries_.clear();
}

} // namespace lumo
