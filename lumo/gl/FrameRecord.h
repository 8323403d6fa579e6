#pragma once

#include "lumo/Color.h"
#include "lumo/gl/DamageRegion.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumo {

// One vertex as the GPU takes it: position in logical pixels, colour 0..1, texture coordinates.
struct GpuVertex {
    float x, y;
    float r, g, b, a;
    float u, v;
};

// How a run of primitives is drawn: its texture (an image, the glyph atlas or a canvas), the program, whether it
// is copied rather than blended, and its scissor.
struct DrawState {
    uint32_t texture = 0;
    // Tells apart two textures that had the same name one after the other (a name is reused once deleted).
    uint64_t textureSerial = 0;
    bool image = false;
    bool copy = false;
    bool clipped = false;
    // The scissor box as OpenGL takes it (rows from the bottom), and the same box with rows from the top.
    int scissor[4] = {};
    PixelRect clip;
};

// The frame's drawing, kept until the frame ends instead of being drawn as it comes: every primitive (a rectangle,
// a glyph, a mesh, an image) with a hash of everything that decides its pixels and the device pixels it can touch.
// Held against the previous frame's record, it tells which parts of the window changed, so only those are drawn
// again into the kept picture. GL-free; the renderer draws what it holds.
class FrameRecord final {
public:
    // Where a primitive starts in a batch; canvas is the id of the canvas a copy shows, else 0.
    struct Mark {
        size_t vertex = 0, index = 0;
        uint32_t canvas = 0;
    };
    struct Segment {
        DrawState state;
        size_t indexBegin = 0, indexEnd = 0;
    };
    struct Primitive {
        uint64_t hash = 0;
        PixelRect box;
        size_t indexBegin = 0, indexEnd = 0;
        uint32_t segment = 0;
        uint32_t canvas = 0;
    };

    void begin(int width, int height, float scale, Color clear);
    void clear();
    // A batch drawn with one state: its vertices, its indices (into those vertices) and where each primitive starts.
    void addBatch(const DrawState& state, const std::vector<GpuVertex>& vertices, const std::vector<uint32_t>& indices,
                  const std::vector<Mark>& marks);

    // Same target size, scale and clear colour: the other frame's pixels can be kept where nothing changed.
    bool comparableTo(const FrameRecord& other) const;
    // Adds the boxes of the primitives that differ from the other (earlier) frame's, old places and new.
    void addDamageSince(const FrameRecord& earlier, DamageRegion& damage) const;
    bool usesTexture(uint32_t texture) const;

    int width() const { return width_; }
    int height() const { return height_; }
    Color clearColor() const { return clear_; }
    const std::vector<GpuVertex>& vertices() const { return vertices_; }
    const std::vector<uint32_t>& indices() const { return indices_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Primitive>& primitives() const { return primitives_; }

private:
    Primitive describe(const DrawState& state, const std::vector<GpuVertex>& vertices,
                       const std::vector<uint32_t>& indices, size_t vertexBegin, size_t vertexEnd, size_t indexBegin,
                       size_t indexEnd) const;

    int width_ = 0, height_ = 0;
    float scale_ = 1;
    Color clear_ = 0;
    std::vector<GpuVertex> vertices_;
    std::vector<uint32_t> indices_;
    std::vector<Segment> segments_;
    std::vector<Primitive> primitives_;
};

} // namespace lumo
