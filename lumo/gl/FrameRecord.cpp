/*
 * Gathers a frame's batches into one vertex and one index list, divided into segments that share a
 * draw state and primitives that carry a hash and a pixel box. begin must come first, since the
 * boxes are computed from its size and scale; addBatch then appends in drawing order.
 * addDamageSince matches the primitives of two records by position, so it means something only for
 * records that comparableTo accepts.
 */
#include "lumo/gl/FrameRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumo {
namespace {

// The result depends on the order of the calls: the same values mixed in another order give
// another hash, so reordered vertices count as a change.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

// The scissor is mixed in only when clipping is on, so leftover box values in an unclipped state
// cannot make equal drawings differ.
uint64_t hashState(const DrawState& s) {
    uint64_t h = mix(0x51ed270b27ull, s.texture);
    h = mix(h, s.textureSerial);
    h = mix(h, (s.image ? 1u : 0u) | (s.copy ? 2u : 0u) | (s.clipped ? 4u : 0u));
    if (s.clipped) {
        for (int v : s.scissor) h = mix(h, static_cast<uint32_t>(v));
    }
    return h;
}

} // namespace

void FrameRecord::begin(int width, int height, float scale, Color clear) {
    this->clear();
    width_ = width;
    height_ = height;
    scale_ = scale;
    clear_ = clear;
}

void FrameRecord::clear() {
    vertices_.clear();
    indices_.clear();
    segments_.clear();
    primitives_.clear();
}

void FrameRecord::addBatch(const DrawState& state, const std::vector<GpuVertex>& vertices,
                           const std::vector<uint32_t>& indices, const std::vector<Mark>& marks) {
    if (indices.empty()) return;
    // Both offsets are read before anything is appended: with 40 vertices already held, batch
    // index 2 becomes 42.
    const auto base = static_cast<uint32_t>(vertices_.size());
    const size_t indexBase = indices_.size();
    vertices_.insert(vertices_.end(), vertices.begin(), vertices.end());
    for (uint32_t i : indices) indices_.push_back(base + i);
    const auto segment = static_cast<uint32_t>(segments_.size());
    segments_.push_back({state, indexBase, indices_.size()});
    // Drawing that came without marks (none is expected) counts as one primitive.
    const Mark whole{};
    const std::vector<Mark> one{whole};
    const std::vector<Mark>& starts = marks.empty() || marks.front().index != 0 ? one : marks;
    for (size_t m = 0; m < starts.size(); ++m) {
        // A primitive ends where the next mark starts, and the last one at the end of the batch:
        // marks at indices 0 and 6 of 12 give 0 to 6 and 6 to 12.
        const size_t vEnd = m + 1 < starts.size() ? starts[m + 1].vertex : vertices.size();
        const size_t iEnd = m + 1 < starts.size() ? starts[m + 1].index : indices.size();
        Primitive p = describe(state, vertices, indices, starts[m].vertex, vEnd, starts[m].index, iEnd);
        p.hash = mix(p.hash, starts[m].canvas);
        p.indexBegin = indexBase + starts[m].index;
        p.indexEnd = indexBase + iEnd;
        p.segment = segment;
        p.canvas = starts[m].canvas;
        primitives_.push_back(p);
    }
}

FrameRecord::Primitive FrameRecord::describe(const DrawState& state, const std::vector<GpuVertex>& vertices,
                                             const std::vector<uint32_t>& indices, size_t vertexBegin,
                                             size_t vertexEnd, size_t indexBegin, size_t indexEnd) const {
    Primitive p;
    uint64_t h = hashState(state);
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    for (size_t v = vertexBegin; v < vertexEnd; ++v) {
        const GpuVertex& gv = vertices[v];
        // The eight floats are hashed as four 64-bit words, bit for bit, so even 0.0 and -0.0
        // count as different.
        uint64_t words[sizeof(GpuVertex) / sizeof(uint64_t)];
        std::memcpy(words, &gv, sizeof words);
        for (uint64_t w : words) h = mix(h, w);
        minX = std::min(minX, gv.x);
        minY = std::min(minY, gv.y);
        maxX = std::max(maxX, gv.x);
        maxY = std::max(maxY, gv.y);
    }
    // Indices are taken relative to the primitive's first vertex, so an unchanged shape keeps its
    // hash when others before it in the batch come or go.
    for (size_t i = indexBegin; i < indexEnd; ++i) h = mix(h, indices[i] - static_cast<uint32_t>(vertexBegin));
    p.hash = h;
    if (vertexEnd > vertexBegin) {
        // A pixel to spare on every side: what rasterising touches never reaches past it.
        const PixelRect touched{static_cast<int>(std::floor(minX * scale_)) - 1,
                                static_cast<int>(std::floor(minY * scale_)) - 1,
                                static_cast<int>(std::ceil(maxX * scale_)) + 1,
                                static_cast<int>(std::ceil(maxY * scale_)) + 1};
        PixelRect box = touched.intersect(PixelRect{0, 0, width_, height_});
        if (state.clipped) box = box.intersect(state.clip);
        // A primitive wholly outside keeps the default empty box, which DamageRegion::add ignores.
        if (!box.empty()) p.box = box;
    }
    return p;
}

bool FrameRecord::comparableTo(const FrameRecord& other) const {
    return width_ == other.width_ && height_ == other.height_ && scale_ == other.scale_ && clear_ == other.clear_;
}

void FrameRecord::addDamageSince(const FrameRecord& earlier, DamageRegion& damage) const {
    const std::vector<Primitive>& now = primitives_;
    const std::vector<Primitive>& was = earlier.primitives_;
    auto same = [](const Primitive& a, const Primitive& b) { return a.hash == b.hash && a.box == b.box; };
    // What stayed the same at both ends is skipped; in between, primitives are paired up when as many are there
    // as before (something changed in place), else everything there changed.
    const size_t shorter = std::min(now.size(), was.size());
    size_t head = 0;
    while (head < shorter && same(now[head], was[head])) ++head;
    // The limit shorter - head keeps the two runs from overlapping: from A A to A A A, head is 2
    // and tail 0, so only the third primitive is damage.
    size_t tail = 0;
    while (tail < shorter - head && same(now[now.size() - 1 - tail], was[was.size() - 1 - tail])) ++tail;
    const size_t nowEnd = now.size() - tail, wasEnd = was.size() - tail;
    if (nowEnd - head == wasEnd - head) {
        for (size_t i = head; i < nowEnd; ++i) {
            if (same(now[i], was[i])) continue;
            // The old box is needed as well as the new one, or a primitive that moved would leave
            // its former picture behind.
            damage.add(now[i].box);
            damage.add(was[i].box);
        }
        return;
    }
    for (size_t i = head; i < nowEnd; ++i) damage.add(now[i].box);
    for (size_t i = head; i < wasEnd; ++i) damage.add(was[i].box);
}

bool FrameRecord::usesTexture(uint32_t texture) const {
    return std::any_of(segments_.begin(), segments_.end(),
                       [&](const Segment& s) { return s.state.texture == texture; });
}

} // namespace lumo
