// Composing a recorded frame into the kept off-screen picture: whole, or only where it changed.
#include "lumo/gl/GlRenderer.h"

#include "lumo/gl/GlApi.h"

#include <algorithm>

namespace lumo {
namespace {

// Past this share of the target, one pass over everything costs less than sorting primitives into rectangles.
constexpr double kWholeFrameShare = 0.5;

} // namespace

// Picks between a whole and a partial redraw, draws, then keeps this record as the one the next
// frame is compared with. A partial redraw needs the caller's permission, a valid previous record
// and one that can be compared with the new one.
void GlRenderer::composeRecord(bool allowPartial) {
    // The cast comes before the multiplication, so the product is computed in 64 bits.
    const int64_t targetPixels = static_cast<int64_t>(fbWidth_) * fbHeight_;
    bool whole = !allowPartial || !previousValid_ || !record_.comparableTo(previous_);
    DamageRegion damage;
    if (!whole) record_.addDamageSince(previous_, damage);
    // Runs for whole frames too, with null, because the canvases' dirty marks must be reset once
    // their content is drawn. It comes before the share test so that canvas damage counts towards
    // the area.
    takeCanvasDamage(record_, whole ? nullptr : &damage);
    // On a 1000 x 800 target, damage of more than 400000 pixels makes the frame whole; exactly
    // half stays partial.
    if (!whole && static_cast<double>(damage.area()) > kWholeFrameShare * static_cast<double>(targetPixels))
        whole = true;

    stats_ = FrameStats{};
    stats_.whole = whole;
    stats_.primitives = record_.primitives().size();
    if (whole) {
        stats_.composedPixels = targetPixels;
        drawRecord(record_, nullptr);
    } else {
        stats_.damage = damage.rects();
        stats_.composedPixels = damage.area();
        // With no damage nothing is drawn and the kept picture stands, but the records are still
        // exchanged below.
        if (!damage.empty()) drawRecord(record_, &damage);
    }
    std::swap(previous_, record_);
    record_.clear();
    previousValid_ = true;
}

// Works in two passes because several primitives may show the same canvas, and each must read the
// dirty area before it is reset. Canvases that this record does not show keep their marks for a
// later frame.
void GlRenderer::takeCanvasDamage(const FrameRecord& record, DamageRegion* damage) {
    std::vector<Canvas*> shown;
    for (const FrameRecord::Primitive& p : record.primitives()) {
        if (p.canvas == 0) continue;
        Canvas* c = findCanvas(p.canvas);
        if (!c) continue;
        if (damage) damage->add(c->dirtyAll ? p.box : c->dirty.intersect(p.box));
        shown.push_back(c);
    }
    for (Canvas* c : shown) {
        c->dirty = PixelRect{};
        c->dirtyAll = false;
    }
}

void GlRenderer::drawRecord(const FrameRecord& record, const DamageRegion* damage) {
    // Glyphs written to the atlas since its last upload must reach the texture before a draw call
    // samples them.
    if (atlas_) atlas_->upload();
    bindFramebuffer(framebuffer_, 0, fbWidth_, fbHeight_);
    gl_->glBindVertexArray(vertexArray_);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    const std::vector<GpuVertex>& vertices = record.vertices();
    // The full vertex array is sent even for a partial redraw, since the copied indices still
    // refer to positions in it.
    gl_->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(GpuVertex)), vertices.data(),
                      GL_STREAM_DRAW);
    const Color clear = record.clearColor();
    gl_->glClearColor(red(clear) / 255.0f, green(clear) / 255.0f, blue(clear) / 255.0f, alpha(clear) / 255.0f);

    if (!damage) {
        // glClear obeys the scissor, so a box left from earlier drawing would confine the clear to
        // part of the target.
        applyScissor(false, nullptr);
        gl_->glClear(GL_COLOR_BUFFER_BIT);
        const std::vector<uint32_t>& indices = record.indices();
        gl_->glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
                          indices.data(), GL_STREAM_DRAW);
        for (const FrameRecord::Segment& segment : record.segments()) {
            const int* box = segment.state.clipped ? segment.state.scissor : nullptr;
            applyScissor(box != nullptr, box);
            drawSegment(segment, segment.indexBegin, segment.indexEnd - segment.indexBegin);
        }
        return;
    }

    // Per damaged rectangle, the primitives that reach into it, in their order, as runs of one segment each.
    struct Run {
        // The offset and count are in indices of partIndices_, not of the record's own index list.
        size_t rect, segment, offset, count;
    };
    std::vector<Run> runs;
    partIndices_.clear();
    const std::vector<PixelRect>& rects = damage->rects();
    const auto& primitives = record.primitives();
    const auto& indices = record.indices();
    for (size_t ri = 0; ri < rects.size(); ++ri) {
        for (const FrameRecord::Primitive& p : primitives) {
            if (!p.box.intersects(rects[ri]) || p.indexEnd == p.indexBegin) continue;
            // If three primitives of six indices each, in segments 0, 0 and 1, reach rectangle 0,
            // the runs are offset 0 count 12 and offset 12 count 6. A primitive that reaches into
            // two rectangles has its indices copied once for each.
            if (runs.empty() || runs.back().rect != ri || runs.back().segment != p.segment)
                runs.push_back({ri, p.segment, partIndices_.size(), 0});
            partIndices_.insert(partIndices_.end(), indices.begin() + static_cast<std::ptrdiff_t>(p.indexBegin),
                                indices.begin() + static_cast<std::ptrdiff_t>(p.indexEnd));
            runs.back().count += p.indexEnd - p.indexBegin;
        }
    }
    gl_->glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(partIndices_.size() * sizeof(uint32_t)),
                      partIndices_.data(), GL_STREAM_DRAW);
    // GL counts scissor rows from the bottom while these rectangles count from the top. With a
    // height of 600, the rectangle (10, 20)-(110, 70) becomes x 10, y 530, width 100, height 50.
    auto scissorFor = [&](const PixelRect& r, int box[4]) {
        box[0] = r.x0;
        box[1] = fbHeight_ - r.y1;
        box[2] = std::max(r.x1 - r.x0, 0);
        box[3] = std::max(r.y1 - r.y0, 0);
    };
    size_t next = 0;
    for (size_t ri = 0; ri < rects.size(); ++ri) {
        int box[4];
        scissorFor(rects[ri], box);
        applyScissor(true, box);
        // Cleared even when no run follows, which erases something that vanished; pixels outside
        // the rectangle keep the previous frame.
        gl_->glClear(GL_COLOR_BUFFER_BIT);
        // Runs were built in rectangle order, so one index moving forward visits each run once.
        for (; next < runs.size() && runs[next].rect == ri; ++next) {
            const FrameRecord::Segment& segment = record.segments()[runs[next].segment];
            const PixelRect area = segment.state.clipped ? rects[ri].intersect(segment.state.clip) : rects[ri];
            if (area.empty()) continue;
            scissorFor(area, box);
            applyScissor(true, box);
            drawSegment(segment, runs[next].offset, runs[next].count);
        }
    }
}

// Expects the vertex array and the index data to be in place, as drawRecord leaves them; the
// offset counts indices into the data uploaded last.
void GlRenderer::drawSegment(const FrameRecord::Segment& segment, size_t indexOffset, size_t count) {
    if (count == 0) return;
    const DrawState& state = segment.state;
    gl_->glActiveTexture(GL_TEXTURE0);
    gl_->glBindTexture(GL_TEXTURE_2D, state.texture);
    if (state.image != imageProgramInUse_) {
        gl_->glUseProgram(state.image ? image_.program : coverage_.program);
        imageProgramInUse_ = state.image;
    }
    // A copy segment replaces the pixels under it, and blending is switched back on because other
    // segments count on it.
    if (state.copy) gl_->glDisable(GL_BLEND);
    gl_->glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                        reinterpret_cast<const void*>(indexOffset * sizeof(uint32_t)));
    if (state.copy) gl_->glEnable(GL_BLEND);
}

void GlRenderer::stopRecording() {
    if (!recording_) return;
    // composeRecord ends by marking the previous record valid, so the mark can only be withdrawn
    // after this call.
    composeRecord(false);
    // The rest of the frame is drawn as it comes; endFrame then keeps no record of it.
    previousValid_ = false;
    recording_ = false;
    bindTarget();
}

} // namespace lumo
