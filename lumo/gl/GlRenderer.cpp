/*
 * Draws rectangles, meshes, images and text with OpenGL by collecting vertices into batches that
 * share a texture and a program. Drawing calls go through beginPrimitive, pushVertex and flush;
 * flush hands the batch to the frame record while the frame itself is being recorded, and
 * otherwise draws it at once, as for canvases. endFrame composes the record, after which present
 * or presentDamage copies the kept picture to the window. Target and clip are read when a batch is
 * flushed, not when it is collected, so changing either flushes first. Text is shaped by HarfBuzz,
 * rasterised by FreeType and drawn from the glyph atlas.
 */
#include "lumo/gl/GlRenderer.h"

#include "lumo/gl/GlApi.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>

namespace lumo {

// Expands to one lookup and one null test per row, in table order, and returns at the first null.
// The entries after that one are still null, so the caller has to give up the whole table, as the
// constructor does by throwing.
const char* GlApi::load(GlProcLoader loader) {
#define LUMO_GL_LOAD(type, name)                                                                                   \
    name = reinterpret_cast<type>(loader(#name));                                                                  \
    if (!name) return #name;
    LUMO_GL_FUNCTIONS(LUMO_GL_LOAD)
#undef LUMO_GL_LOAD
    return nullptr;
}

namespace {

// Height in logical pixels of text at scale 1; pixelSizeFor and measureText both start from it.
constexpr float kBaseTextSize = 13.0f;
// Steps per quarter circle: each corner gets nine points, so a rounded rectangle has 36 on its rim
// plus the centre.
constexpr int kCornerSegments = 8;
// Vertices one batch collects before it is drawn; a single larger mesh still goes out whole, on its own.
constexpr size_t kBatchVertices = 1 << 16;
// Enough runs for every string of a busy screen; longer strings (pasted text, whole documents) are not kept.
constexpr size_t kShapeCacheRuns = 4096;
// Counted in bytes of UTF-8, not in characters.
constexpr size_t kLongestCachedText = 512;

// Multiplies logical positions by uScale to get device pixels and maps those to clip space, with y
// turned over because rows count from the top here. At scale 2 in a viewport 800 wide, x 100
// becomes 200 and then -0.5. buildProgram puts the #version line in front.
const char* kVertexBody = R"(
in vec2 aPos;
in vec4 aColor;
in vec2 aUV;
uniform vec2 uViewport;
uniform float uScale;
out vec4 vColor;
out vec2 vUV;
void main() {
    vColor = aColor;
    vUV = aUV;
    gl_Position = vec4((aPos.x * uScale) / uViewport.x * 2.0 - 1.0, 1.0 - (aPos.y * uScale) / uViewport.y * 2.0, 0.0, 1.0);
}
)";

// Two programs instead of one with a branch on a uniform: the software rasteriser runs both sides of such a branch
// for every fragment, which costs about a sixth of a text-heavy frame.
const char* kCoverageFragmentBody = R"(
in vec4 vColor;
in vec2 vUV;
uniform sampler2D uTex;
out vec4 FragColor;
void main() {
    FragColor = vec4(vColor.rgb, vColor.a * texture(uTex, vUV).r);
}
)";

// The tint multiplies all four channels, so opaque white leaves the image as it is and a lower
// alpha fades it.
const char* kImageFragmentBody = R"(
in vec4 vColor;
in vec2 vUV;
uniform sampler2D uTex;
out vec4 FragColor;
void main() {
    FragColor = texture(uTex, vUV) * vColor;
}
)";

// Canvas ids are never reused, not even by another renderer, so a widget holding the id of a canvas that went with
// an earlier renderer gets a new one instead of somebody else's picture.
uint32_t newCanvasId() {
    // Starts at 1 because findCanvas takes 0 to mean no canvas; atomic so that two renderers on
    // different threads cannot be handed the same id.
    static std::atomic<uint32_t> next{1};
    return next++;
}

// The glyph index fills the low 24 bits and the pixel size the bits above, so keys stay distinct
// while indices are below 2^24. Glyph 5 at 26 pixels gives 26 * 2^24 + 5.
uint64_t glyphKey(uint32_t index, int pixelSize) {
    return static_cast<uint64_t>(index) | (static_cast<uint64_t>(pixelSize) << 24);
}

} // namespace

// A GL context has to be current here. The entry points are loaded before the first GL call, and
// the GLSL version is settled before buildProgram uses it.
GlRenderer::GlRenderer(GlProcLoader loader) : gl_(std::make_unique<GlApi>()), shapes_(kShapeCacheRuns) {
    if (!loader) throw std::runtime_error("GlRenderer: no OpenGL procedure loader given");
    if (const char* missing = gl_->load(loader)) {
        throw std::runtime_error(std::string("GlRenderer: OpenGL entry point not found: ") + missing);
    }
    GLint major = 0, minor = 0;
    gl_->glGetIntegerv(GL_MAJOR_VERSION, &major);
    gl_->glGetIntegerv(GL_MINOR_VERSION, &minor);
    // GLSL 1.50 came with OpenGL 3.2 and 1.30 with 3.0, so a 3.1 context gets 130. The shader
    // bodies keep to what both understand.
    glslVersion_ = (major > 3 || (major == 3 && minor >= 2)) ? "#version 150" : "#version 130";
    GLint textureLimit = 0;
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureLimit);
    // If the driver gives no answer, the member keeps the limit it already had.
    if (textureLimit > 0) maxTextureSize_ = static_cast<int>(textureLimit);
    coverage_ = buildProgram(kCoverageFragmentBody);
    image_ = buildProgram(kImageFragmentBody);
    buildBuffers();
    // Recorded glyph quads point at the atlas as it is laid out now: they are drawn before it moves anything. A
    // glyph may then come to lie where another one lay, so no quad of an earlier frame says what its pixels are.
    atlas_ = std::make_unique<GlyphAtlas>(*gl_, [this] {
        // The pending batch goes first, while its texture coordinates still match the atlas.
        flush();
        stopRecording();
        previousValid_ = false;
    });
}

// Pending vertices are dropped, not drawn. The atlas is reset before releaseFont, whose null test
// then skips clearing it, and the GL objects are deleted while the function table still exists, so
// the context must still be current.
GlRenderer::~GlRenderer() {
    discardBatch();
    atlas_.reset();
    for (uint32_t t : createdTextures_) gl_->glDeleteTextures(1, &t);
    for (Canvas& c : canvases_) {
        gl_->glDeleteFramebuffers(1, &c.framebuffer);
        gl_->glDeleteTextures(1, &c.texture);
    }
    releaseFont();
    if (framebufferTexture_) gl_->glDeleteTextures(1, &framebufferTexture_);
    if (framebuffer_) gl_->glDeleteFramebuffers(1, &framebuffer_);
    gl_->glDeleteBuffers(1, &vertexBuffer_);
    gl_->glDeleteBuffers(1, &indexBuffer_);
    gl_->glDeleteVertexArrays(1, &vertexArray_);
    gl_->glDeleteProgram(coverage_.program);
    gl_->glDeleteProgram(image_.program);
}

// Compile and link failures are logged and not thrown, so the constructor carries on and the log
// is the place to look when nothing appears on screen.
GlRenderer::Program GlRenderer::buildProgram(const char* fragmentBody) {
    auto compile = [this](GLenum type, const char* body) {
        const GLuint shader = gl_->glCreateShader(type);
        const std::string versionLine = std::string(glslVersion_) + "\n";
        // #version has to come before any other code in a shader, so it is passed as a separate
        // first string and the bodies can serve either version.
        const char* sources[2] = {versionLine.c_str(), body};
        gl_->glShaderSource(shader, 2, sources, nullptr);
        gl_->glCompileShader(shader);
        GLint ok = 0;
        gl_->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            gl_->glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            spdlog::info("lumo GL shader compile failed: {}", log);
        }
        return shader;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertexBody);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragmentBody);
    Program p;
    p.program = gl_->glCreateProgram();
    gl_->glAttachShader(p.program, vs);
    gl_->glAttachShader(p.program, fs);
    // Fixed locations let one vertex array serve both programs. They take effect only at linking,
    // so they are set before it.
    gl_->glBindAttribLocation(p.program, 0, "aPos");
    gl_->glBindAttribLocation(p.program, 1, "aColor");
    gl_->glBindAttribLocation(p.program, 2, "aUV");
    gl_->glLinkProgram(p.program);
    // An attached shader is only marked for deletion here; GL frees it together with the program.
    gl_->glDeleteShader(vs);
    gl_->glDeleteShader(fs);
    GLint linked = 0;
    gl_->glGetProgramiv(p.program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[1024] = {};
        gl_->glGetProgramInfoLog(p.program, sizeof log, nullptr, log);
        spdlog::error("lumo GL program link failed: {}", log);
    }
    p.locViewport = gl_->glGetUniformLocation(p.program, "uViewport");
    p.locTex = gl_->glGetUniformLocation(p.program, "uTex");
    p.locScale = gl_->glGetUniformLocation(p.program, "uScale");
    return p;
}

void GlRenderer::buildBuffers() {
    gl_->glGenVertexArrays(1, &vertexArray_);
    gl_->glGenBuffers(1, &vertexBuffer_);
    gl_->glGenBuffers(1, &indexBuffer_);
    gl_->glBindVertexArray(vertexArray_);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // The element buffer binding becomes part of the bound vertex array, as does the vertex buffer
    // each attribute pointer refers to, so both are bound before the pointers are set.
    gl_->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    const auto stride = static_cast<GLsizei>(sizeof(GpuVertex));
    gl_->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
    // The offsets follow GpuVertex and must change with it: position takes 8 bytes and colour 16,
    // so the texture coordinates start at 24.
    gl_->glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8));
    gl_->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(24));
    gl_->glEnableVertexAttribArray(0);
    gl_->glEnableVertexAttribArray(1);
    gl_->glEnableVertexAttribArray(2);
    gl_->glBindVertexArray(0);
}

// Zero, negative and NaN scales become 1, because sizes are divided by this value elsewhere.
void GlRenderer::setContentScale(float s) { contentScale_ = s > 0.0f ? s : 1.0f; }

void GlRenderer::resize(int w, int h) {
    flush();
    // At least one pixel each way, so a window shrunk to nothing still gets a complete
    // framebuffer.
    fbWidth_ = std::max(w, 1);
    fbHeight_ = std::max(h, 1);
    if (framebuffer_ && framebufferTexture_ && fboWidth_ == fbWidth_ && fboHeight_ == fbHeight_) return;
    // The new storage below has undefined contents, so the next frame cannot keep pixels from the
    // last one.
    previousValid_ = false;
    if (!framebuffer_) gl_->glGenFramebuffers(1, &framebuffer_);
    if (!framebufferTexture_) gl_->glGenTextures(1, &framebufferTexture_);
    gl_->glBindTexture(GL_TEXTURE_2D, framebufferTexture_);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fbWidth_, fbHeight_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, framebufferTexture_, 0);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fboWidth_ = fbWidth_;
    fboHeight_ = fbHeight_;
}

// Stretches the kept picture over the whole window, so it also works while the window's size
// differs from the picture's. Blits obey the scissor test, which endFrame has turned off.
void GlRenderer::present(int windowW, int windowH) {
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl_->glBlitFramebuffer(0, 0, fboWidth_, fboHeight_, 0, 0, windowW, windowH, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Copies only the last frame's damage, pixel for pixel, so the window must have the picture's size
// and its buffer must still hold the previous frame. The boxes returned are x, y, width and height
// with rows counted from the bottom.
std::vector<std::array<int, 4>> GlRenderer::presentDamage() {
    std::vector<std::array<int, 4>> boxes;
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    for (const PixelRect& r : stats_.damage) {
        const PixelRect c = r.intersect(PixelRect{0, 0, fboWidth_, fboHeight_});
        if (c.empty()) continue;
        // Damage rows count from the top and GL's from the bottom: rows 10 to 30 of a picture 100
        // high become 70 to 90.
        const int y0 = fboHeight_ - c.y1, y1 = fboHeight_ - c.y0;
        gl_->glBlitFramebuffer(c.x0, y0, c.x1, y1, c.x0, y0, c.x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        boxes.push_back({c.x0, y0, c.x1 - c.x0, y1 - y0});
    }
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return boxes;
}

std::vector<uint8_t> GlRenderer::readPixels() {
    const size_t row = static_cast<size_t>(fboWidth_) * 4;
    std::vector<uint8_t> bottomUp(row * static_cast<size_t>(fboHeight_));
    if (!framebuffer_ || bottomUp.empty()) return bottomUp;
    flush();
    stopRecording();
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    gl_->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_->glReadPixels(0, 0, fboWidth_, fboHeight_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // glReadPixels delivers the bottom row first; the copy turns the rows over so that the result
    // starts at the top.
    std::vector<uint8_t> topDown(bottomUp.size());
    for (int y = 0; y < fboHeight_; ++y) {
        std::memcpy(&topDown[static_cast<size_t>(y) * row], &bottomUp[static_cast<size_t>(fboHeight_ - 1 - y) * row],
                    row);
    }
    return topDown;
}

void GlRenderer::beginFrame(Color clear) {
    if (drawnTexts) drawnTexts->clear();
    if (cutTexts) cutTexts->clear();
    if (drawnTextBoxes) drawnTextBoxes->clear();
    discardBatch();  // anything drawn outside a frame would be cleared away anyway
    inFrame_ = true;
    targetFramebuffer_ = framebuffer_;
    targetWidth_ = fbWidth_;
    targetHeight_ = fbHeight_;
    targetX_ = targetY_ = 0;
    clipOn_ = false;
    // glClear obeys the scissor test, so a box left on would confine the clear below to it.
    applyScissor(false, nullptr);
    bindTarget();
    // Without a target of its own (no resize yet) the frame goes straight to whatever is bound.
    recording_ = framebuffer_ != 0;
    // While recording, the clear colour is only noted in the record and the framebuffer keeps the
    // last picture, which is what allows a frame to redraw only its changes.
    if (recording_) {
        record_.begin(fbWidth_, fbHeight_, contentScale_, clear);
    } else {
        gl_->glClearColor(red(clear) / 255.0f, green(clear) / 255.0f, blue(clear) / 255.0f, alpha(clear) / 255.0f);
        gl_->glClear(GL_COLOR_BUFFER_BIT);
    }
    resetStacks();
    // clipOn_ is already false, so this flushes nothing; it sets the visible area that drawText
    // tests glyphs against to the whole target.
    setClip(nullptr);
    gl_->glEnable(GL_BLEND);
    gl_->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl_->glDisable(GL_DEPTH_TEST);
}

// The height passed on reaches from the frame's top to the target's bottom edge, hence the added
// targetY_.
void GlRenderer::bindTarget() { bindFramebuffer(targetFramebuffer_, targetX_, targetWidth_, targetHeight_ + targetY_); }

void GlRenderer::bindFramebuffer(uint32_t framebuffer, int originX, int width, int height) {
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The target's top-left corner is the frame's device pixel (originX, height - its own height). The viewport
    // reaches from the frame's corner to the target's far corner, so logical coordinates stay those of the frame
    // and nothing on the target falls outside it; GL counts rows from the bottom.
    const int viewportW = width + originX;
    // A canvas of 100 by 50 at frame pixel (30, 20) gets a viewport of 130 by 70 starting at x
    // -30. Frame column 30 then lands on its column 0, and frame row 20 lies 50 rows above the
    // bottom, at its top edge.
    gl_->glViewport(-originX, 0, viewportW, height);
    // Uniforms belong to a program, so both need the new values. coverage_ comes last and stays in
    // use, which is what imageProgramInUse_ = false records afterwards.
    for (const Program* p : {&image_, &coverage_}) {
        gl_->glUseProgram(p->program);
        gl_->glUniform2f(p->locViewport, static_cast<float>(viewportW), static_cast<float>(height));
        gl_->glUniform1f(p->locScale, contentScale_);
        gl_->glUniform1i(p->locTex, 0);
    }
    imageProgramInUse_ = false;
}

// Mirrors GL's scissor state to leave out calls that change nothing, so the scissor test must not
// be switched behind its back. The box is not read when on is false and may then be null.
void GlRenderer::applyScissor(bool on, const int box[4]) {
    if (!on) {
        if (glScissorOn_) gl_->glDisable(GL_SCISSOR_TEST);
        glScissorOn_ = false;
        return;
    }
    if (!glScissorOn_) gl_->glEnable(GL_SCISSOR_TEST);
    if (!glScissorOn_ || !std::equal(box, box + 4, glScissor_)) {
        gl_->glScissor(box[0], box[1], box[2], box[3]);
        std::copy(box, box + 4, glScissor_);
    }
    glScissorOn_ = true;
}

void GlRenderer::endFrame() {
    // The last batch has to be in the record before the record is composed.
    flush();
    if (recording_) {
        composeRecord(partialFrames_);
    } else if (inFrame_) {
        // Part of this frame was drawn as it came: the next one cannot build on a record of it.
        previousValid_ = false;
        // A frame drawn without a record counts as composed in full, with no damage boxes listed.
        stats_ = FrameStats{};
        stats_.composedPixels = static_cast<int64_t>(fbWidth_) * fbHeight_;
    }
    recording_ = false;
    inFrame_ = false;
    applyScissor(false, nullptr);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Canvases go only after composing, because the record may still refer to their textures.
    releaseIdleCanvases();
}

// Rounds to the nearest logical pixel: 1001 device pixels at scale 1.25 are 800.8 and give 801.
// Either pointer may be null.
void GlRenderer::logicalSize(int* w, int* h) {
    if (w) *w = static_cast<int>(std::lround(fbWidth_ / contentScale_));
    if (h) *h = static_cast<int>(std::lround(fbHeight_ / contentScale_));
}

void GlRenderer::setClip(const Rect* r) {
    // Glyphs wholly outside this area (with a pixel to spare for the scissor's rounding) would draw nothing.
    const float s = contentScale_;
    const Rect target{static_cast<float>(targetX_) / s, static_cast<float>(targetY_) / s,
                      static_cast<float>(targetWidth_) / s, static_cast<float>(targetHeight_) / s};
    const Rect& area = r ? *r : target;
    visibleLeft_ = std::max(area.x, target.x) - 1;
    visibleTop_ = std::max(area.y, target.y) - 1;
    visibleRight_ = std::min(area.right(), target.right()) + 1;
    visibleBottom_ = std::min(area.bottom(), target.bottom()) + 1;
    if (!r) {
        if (!clipOn_) return;
        flush();
        clipOn_ = false;
        return;
    }
    // Rounded to device pixels and made relative to the target's corner. Position and size are
    // rounded separately: at scale 1.25, x 10 and width 30 become 13 and 38.
    const auto x = static_cast<GLint>(std::lround(s * r->x)) - targetX_;
    const auto y0 = static_cast<GLint>(std::lround(s * r->y)) - targetY_;
    const auto w = static_cast<GLint>(std::lround(s * r->w));
    const auto h = std::max<GLint>(static_cast<GLint>(std::lround(s * r->h)), 0);
    // GL wants the box's lower left corner: in a target 600 high, y0 100 and h 50 give row 450.
    // Negative sizes become 0, since glScissor rejects them.
    const int box[4] = {x, targetHeight_ - h - y0, std::max<GLint>(w, 0), h};
    if (clipOn_ && std::equal(box, box + 4, clipBox_)) return;
    // The pending batch was collected under the old clip and reads it when flushed, so it must go
    // out before the box is replaced. An unchanged box returned above, which keeps the batch
    // growing.
    flush();
    std::copy(box, box + 4, clipBox_);
    // The same box in the frame's pixels with rows from the top, for damage boxes, even when the
    // target is a canvas.
    clipDevice_ = PixelRect{x + targetX_, y0 + targetY_, x + targetX_ + box[2], y0 + targetY_ + h};
    clipOn_ = true;
}

// The result of applyOpacity is written into the vertices, so a change of opacity needs no flush.
GlRenderer::GpuColor GlRenderer::gpuColor(Color c) const {
    const Color a = applyOpacity(c);
    return {red(a) / 255.0f, green(a) / 255.0f, blue(a) / 255.0f, alpha(a) / 255.0f};
}

// Must be called before a primitive's vertices are pushed. The return value is the position of its
// first vertex in the batch, to be added to indices that count from 0.
uint32_t GlRenderer::beginPrimitive(uint32_t texture, bool image, size_t vertexCount) {
    const bool joins = texture == batchTexture_ && image == batchImage_;
    // With 65534 vertices waiting, a quad would make 65538, more than the 65536 allowed, so it
    // starts a new batch. The flush comes before the texture and program are changed because it
    // still needs the old ones.
    if (!vertices_.empty() && (!joins || vertices_.size() + vertexCount > kBatchVertices)) flush();
    batchTexture_ = texture;
    batchImage_ = image;
    // Marks are kept only when flush will hand the batch to the record, and are set after any
    // flush above, which would have cleared them.
    if (recording_ && targetFramebuffer_ == framebuffer_)
        marks_.push_back({vertices_.size(), indices_.size(), batchCanvas_});
    return static_cast<uint32_t>(vertices_.size());
}

void GlRenderer::pushVertex(float x, float y, const GpuColor& c, float u, float v) {
    vertices_.push_back({x, y, c.r, c.g, c.b, c.a, u, v});
}

// Two triangles share the diagonal from top left to bottom right. The base is taken from the
// vertex list, so callers need not pass on what beginPrimitive returned.
void GlRenderer::pushQuad(float l, float t, float r, float b, const GpuColor& c, float u0, float v0, float u1,
                          float v1) {
    const uint32_t base = static_cast<uint32_t>(vertices_.size());
    pushVertex(l, t, c, u0, v0);
    pushVertex(r, t, c, u1, v0);
    pushVertex(r, b, c, u1, v1);
    pushVertex(l, b, c, u0, v1);
    indices_.insert(indices_.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

void GlRenderer::flush() {
    // Vertices can be left without indices, as when fillMesh drops each of its triangles; there is
    // then nothing to draw.
    if (indices_.empty()) {
        discardBatch();
        return;
    }
    // Canvas batches are drawn at once even while the frame is recorded, so a canvas already holds
    // its picture when the record that copies it is composed.
    if (recording_ && targetFramebuffer_ == framebuffer_) {
        record_.addBatch(batchState(), vertices_, indices_, marks_);
    } else {
        drawBatchNow();
    }
    discardBatch();
}

DrawState GlRenderer::batchState() const {
    DrawState state;
    state.texture = batchTexture_;
    state.textureSerial = textureSerial(batchTexture_);
    state.image = batchImage_;
    state.copy = batchCopy_;
    state.clipped = clipOn_;
    if (clipOn_) {
        std::copy(clipBox_, clipBox_ + 4, state.scissor);
        state.clip = clipDevice_;
    }
    return state;
}

// createTexture hands out the serials; a texture without one, such as a canvas's, gives 0.
uint64_t GlRenderer::textureSerial(uint32_t texture) const {
    auto it = textureSerials_.find(texture);
    return it == textureSerials_.end() ? 0 : it->second;
}

void GlRenderer::drawBatchNow() {
    if (atlas_ && batchTexture_ == atlas_->texture()) atlas_->upload();
    applyScissor(clipOn_, clipBox_);
    gl_->glBindVertexArray(vertexArray_);
    // The vertex array does not keep the GL_ARRAY_BUFFER binding, so it is set again for the
    // upload; the element buffer comes back with the array.
    gl_->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    gl_->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(GpuVertex)),
                      vertices_.data(), GL_STREAM_DRAW);
    gl_->glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices_.size() * sizeof(uint32_t)),
                      indices_.data(), GL_STREAM_DRAW);
    gl_->glActiveTexture(GL_TEXTURE0);
    gl_->glBindTexture(GL_TEXTURE_2D, batchTexture_);
    if (batchImage_ != imageProgramInUse_) {
        gl_->glUseProgram(batchImage_ ? image_.program : coverage_.program);
        imageProgramInUse_ = batchImage_;
    }
    // Blending is on for the whole frame, so it is switched off for the copy alone and restored
    // straight after.
    if (batchCopy_) gl_->glDisable(GL_BLEND);
    gl_->glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices_.size()), GL_UNSIGNED_INT, nullptr);
    if (batchCopy_) gl_->glEnable(GL_BLEND);
    if (Canvas* c = targetFramebuffer_ == framebuffer_ ? nullptr : findCanvas(currentCanvas_)) {
        // What this batch can have touched, in the frame's device pixels, for the frames that show the canvas.
        float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
        for (const GpuVertex& v : vertices_) {
            minX = std::min(minX, v.x);
            minY = std::min(minY, v.y);
            maxX = std::max(maxX, v.x);
            maxY = std::max(maxY, v.y);
        }
        const float sc = contentScale_;
        // At scale 1.5, x from 10 to 21 covers pixels 15 to 31.5, and the spare pixel makes that
        // 14 to 33.
        PixelRect touched{static_cast<int>(std::floor(minX * sc)) - 1, static_cast<int>(std::floor(minY * sc)) - 1,
                          static_cast<int>(std::ceil(maxX * sc)) + 1, static_cast<int>(std::ceil(maxY * sc)) + 1};
        touched = touched.intersect(PixelRect{c->originX, c->originY, c->originX + c->w, c->originY + c->h});
        if (clipOn_) touched = touched.intersect(clipDevice_);
        c->dirty = c->dirty.unite(touched);
    }
}

void GlRenderer::discardBatch() {
    vertices_.clear();
    indices_.clear();
    marks_.clear();
}

void GlRenderer::fillRect(float x, float y, float w, float h, Color c) {
    // Solid shapes use the atlas texture so that they can share a batch with text. The corners all
    // carry the same texture coordinates, which gives the whole rectangle one coverage value.
    beginPrimitive(atlas_->texture(), false, 4);
    const float u = atlas_->whiteU(), v = atlas_->whiteV();
    pushQuad(x, y, x + w, y + h, gpuColor(c), u, v, u, v);
}

void GlRenderer::fillMesh(const std::vector<MeshVertex>& vertices, const std::vector<uint32_t>& indices) {
    if (vertices.size() < 3 || indices.empty()) return;
    const uint32_t base = beginPrimitive(atlas_->texture(), false, vertices.size());
    const float u = atlas_->whiteU(), v = atlas_->whiteV();
    for (const MeshVertex& mv : vertices) pushVertex(mv.x, mv.y, gpuColor(mv.color), u, v);
    // In a shared batch an index past this mesh would pick up another primitive's vertex: such triangles are dropped.
    const size_t count = vertices.size();
    // One or two indices left over at the end are ignored: eight indices draw two triangles.
    for (size_t i = 0; i + 3 <= indices.size(); i += 3) {
        const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
        if (a >= count || b >= count || c >= count) continue;
        indices_.insert(indices_.end(), {base + a, base + b, base + c});
    }
}

void GlRenderer::drawImage(uint32_t texture, const Rect& r, Color tint) {
    // createTexture returns 0 when it makes nothing, so drawing its result needs no test by the
    // caller.
    if (texture == 0) return;
    beginPrimitive(texture, true, 4);
    pushQuad(r.x, r.y, r.right(), r.bottom(), gpuColor(tint), 0, 0, 1, 1);
}

// (cx, cy) is the centre, unlike the corner that fillRect takes. The shape is a fan of triangles
// from the centre to points along the four corner arcs; the straight sides arise between one arc's
// last point and the next one's first.
void GlRenderer::fillRoundedRect(float cx, float cy, float w, float h, float radius, Color top, Color bottom) {
    const float hw = w / 2, hh = h / 2;
    // The radius is limited to half the shorter side: 50 on a 100 by 20 shape becomes 10 and gives
    // round ends. The inner max keeps the upper limit from going negative, for which std::clamp is
    // undefined.
    const float r = std::clamp(radius, 0.0f, std::max(std::min(hw, hh), 0.0f));
    const float left = cx - hw, right = cx + hw, upper = cy - hh, lower = cy + hh;
    const float pi = std::numbers::pi_v<float>;
    // Each row holds an arc's centre and its start angle. As y grows downwards, pi points left and
    // 3 * pi / 2 up, so the arcs run clockwise on screen from the left end of the top left corner.
    const float corners[4][3] = {{left + r, upper + r, pi},
                                 {right - r, upper + r, 3 * pi / 2},
                                 {right - r, lower - r, 0},
                                 {left + r, lower - r, pi / 2}};
    // Blends each 8-bit channel on its own by height and truncates: from 10 to 20 at t 0.25 gives
    // 12. The divisor is at least 1, so a shape without height does not divide by zero.
    auto shade = [&](float y) {
        const float t = std::clamp((y - upper) / std::max(lower - upper, 1.0f), 0.0f, 1.0f);
        Color out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const float a = static_cast<float>((top >> shift) & 0xff), b = static_cast<float>((bottom >> shift) & 0xff);
            out |= static_cast<Color>(static_cast<int>(std::trunc(a + t * (b - a))) & 0xff) << shift;
        }
        return out;
    };
    meshScratch_.clear();
    meshScratch_.push_back({cx, cy, lerpColor(top, bottom, 0.5f)});
    for (const auto& corner : corners) {
        for (int i = 0; i <= kCornerSegments; ++i) {
            const float a = corner[2] + static_cast<float>(i) / kCornerSegments * pi / 2;
            const float px = corner[0] + r * std::cos(a), py = corner[1] + r * std::sin(a);
            meshScratch_.push_back({px, py, shade(py)});
        }
    }
    const auto n = static_cast<uint32_t>(meshScratch_.size() - 1);
    indexScratch_.clear();
    for (uint32_t i = 1; i <= n; ++i) {
        // The modulo closes the fan: with 36 rim points, the last triangle joins point 36 to point
        // 1.
        indexScratch_.insert(indexScratch_.end(), {0u, i, i % n + 1});
    }
    fillMesh(meshScratch_, indexScratch_);
}

// rgba must hold w * h * 4 bytes without row padding; GL copies them before the call returns. The
// pending batch is not disturbed by the binding here, because drawBatchNow binds its own texture.
uint32_t GlRenderer::createTexture(const uint8_t* rgba, int w, int h) {
    if (!rgba || w <= 0 || h <= 0) return 0;
    // The driver would reject it with an error and leave an empty texture that draws as nothing.
    if (w > maxTextureSize_ || h > maxTextureSize_) {
        spdlog::warn("lumo: a texture of {}x{} pixels exceeds the largest this driver takes ({}); not made", w, h,
                     maxTextureSize_);
        return 0;
    }
    GLuint tex = 0;
    gl_->glGenTextures(1, &tex);
    gl_->glBindTexture(GL_TEXTURE_2D, tex);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    createdTextures_.push_back(tex);
    // GL may hand out a deleted name again, and the fresh serial keeps hashes of the old texture
    // from matching the new one.
    textureSerials_[tex] = nextTextureSerial_++;
    return tex;
}

void GlRenderer::destroyTexture(uint32_t texture) {
    if (texture == 0) return;
    auto it = std::find(createdTextures_.begin(), createdTextures_.end(), texture);
    // Names that createTexture did not make, or that were already destroyed, are ignored.
    if (it == createdTextures_.end()) return;
    // This comes before the record is asked, because the flush may itself add a batch with this
    // texture to it.
    if (texture == batchTexture_) flush();
    // The recorded frame still has to draw it.
    if (recording_ && record_.usesTexture(texture)) stopRecording();
    *it = createdTextures_.back();
    createdTextures_.pop_back();
    textureSerials_.erase(texture);
    gl_->glDeleteTextures(1, &texture);
}

// ---- canvases ----

GlRenderer::Canvas* GlRenderer::findCanvas(uint32_t id) {
    // The pointer returned leads into canvases_, so it must not be kept across prepareCanvas or
    // releaseIdleCanvases, which add and remove entries.
    if (id == 0) return nullptr;
    for (Canvas& c : canvases_)
        if (c.id == id) return &c;
    return nullptr;
}

void GlRenderer::allocateCanvas(Canvas& c, int w, int h) {
    flush();  // the pending batch belongs to the current target
    if (!c.framebuffer) gl_->glGenFramebuffers(1, &c.framebuffer);
    if (!c.texture) gl_->glGenTextures(1, &c.texture);
    gl_->glBindTexture(GL_TEXTURE_2D, c.texture);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Shown pixel for pixel: nearest texels, never a blend of neighbours.
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
    gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.texture, 0);
    // With the scissor off, the clear reaches the whole canvas, which starts out fully
    // transparent.
    applyScissor(false, nullptr);
    gl_->glClearColor(0, 0, 0, 0);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer_);
    c.w = w;
    c.h = h;
    // The new storage has lost any earlier picture, so the whole canvas counts as changed.
    c.dirtyAll = true;
}

// Returns the id to use from now on, which is a new one when the given canvas no longer exists.
// When kept comes back false for a canvas, its picture is blank and has to be drawn again.
uint32_t GlRenderer::prepareCanvas(uint32_t canvas, float w, float h, bool* kept) {
    if (kept) *kept = false;
    if (!(w > 0 && h > 0)) return 0;
    // One device pixel to spare: the picture starts at a whole pixel, which may lie up to one before (x, y).
    const int dw = static_cast<int>(std::ceil(w * contentScale_)) + 1;
    // At scale 1.5, a side of 100 needs 150 pixels and gets 151.
    const int dh = static_cast<int>(std::ceil(h * contentScale_)) + 1;
    Canvas* c = findCanvas(canvas);
    if (c && c->w == dw && c->h == dh) {
        c->idleFrames = 0;
        if (kept) *kept = true;
        return c->id;
    }
    if (!c) {
        canvases_.push_back(Canvas{});
        c = &canvases_.back();
        c->id = newCanvasId();
    }
    allocateCanvas(*c, dw, dh);
    c->idleFrames = 0;
    return c->id;
}

void GlRenderer::setTarget(uint32_t canvas, float x, float y) {
    flush();
    // The clip box is in the old target's pixels, so it is dropped and the caller sets its clip
    // again.
    clipOn_ = false;
    // An unknown canvas leaves drawing on the frame, where it still lands in the right place.
    Canvas* c = findCanvas(canvas);
    currentCanvas_ = c ? canvas : 0;
    if (c) {
        // Rounded down to a whole device pixel: x 10.3 at scale 1.5 is 15.45 and starts at 15. The
        // spare pixel from prepareCanvas covers the part this uncovers at the far side.
        const int originX = static_cast<int>(std::floor(x * contentScale_));
        const int originY = static_cast<int>(std::floor(y * contentScale_));
        // Moved, the picture's old parts show elsewhere: the frames that show it take it whole.
        if (originX != c->originX || originY != c->originY) c->dirtyAll = true;
        c->originX = originX;
        c->originY = originY;
        targetFramebuffer_ = c->framebuffer;
        targetWidth_ = c->w;
        targetHeight_ = c->h;
        targetX_ = c->originX;
        targetY_ = c->originY;
    } else {
        targetFramebuffer_ = framebuffer_;
        targetWidth_ = fbWidth_;
        targetHeight_ = fbHeight_;
        targetX_ = targetY_ = 0;
    }
    bindTarget();
}

void GlRenderer::drawCanvas(uint32_t canvas, const Rect& area) {
    Canvas* c = findCanvas(canvas);
    if (!c || area.w <= 0 || area.h <= 0) return;
    c->idleFrames = 0;
    const float s = contentScale_;
    const float w = static_cast<float>(c->w), h = static_cast<float>(c->h);
    // The frame's device pixel p shows the canvas's pixel p - origin; texture rows count from the bottom.
    const float u0 = (area.x * s - static_cast<float>(c->originX)) / w;
    const float u1 = (area.right() * s - static_cast<float>(c->originX)) / w;
    // For a canvas 200 pixels high at origin 40, an area from y 40 to 140 at scale 1 takes v from
    // 1 down to 0.5, the upper half of the picture.
    const float v0 = 1.0f - (area.y * s - static_cast<float>(c->originY)) / h;
    const float v1 = 1.0f - (area.bottom() * s - static_cast<float>(c->originY)) / h;
    // Copied, not blended: the picture already holds what lay under its translucent parts when it was drawn, so
    // the frame gets exactly the pixels a direct drawing would have left.
    flush();
    // Below full opacity the picture has to mix with what lies under it, so it is blended after
    // all.
    batchCopy_ = currentOpacity() >= 1.0f;
    batchCanvas_ = canvas;
    beginPrimitive(c->texture, true, 4);
    pushQuad(area.x, area.y, area.right(), area.bottom(), gpuColor(0xffffffff), u0, v0, u1, v1);
    // beginPrimitive compares only texture and program, not the copy flag or the canvas id, so a
    // flush on both sides keeps other primitives out of this batch.
    flush();
    batchCopy_ = false;
    batchCanvas_ = 0;
}

// Runs once per endFrame and adds one to each canvas's count, which prepareCanvas and drawCanvas
// set back to 0. On removal the last canvas moves into slot i, so i stays put and that one is
// looked at next.
void GlRenderer::releaseIdleCanvases() {
    for (size_t i = 0; i < canvases_.size();) {
        Canvas& c = canvases_[i];
        if (++c.idleFrames < kCanvasIdleFrames) {
            ++i;
            continue;
        }
        gl_->glDeleteFramebuffers(1, &c.framebuffer);
        gl_->glDeleteTextures(1, &c.texture);
        canvases_[i] = canvases_.back();
        canvases_.pop_back();
    }
}

// ---- text ----

bool GlRenderer::loadFont(const char* path) {
    // The old font goes before the new one is tried, so a failed load leaves no font: measureText
    // then estimates widths and drawText draws nothing.
    releaseFont();
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return false;
    FT_Face face = nullptr;
    if (!path || FT_New_Face(lib, path, 0, &face) != 0) {
        FT_Done_FreeType(lib);
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, 16);
    ftLibrary_ = lib;
    ftFace_ = face;
    // HarfBuzz gets no destroy callback and so does not own the face; releaseFont frees the two
    // separately.
    hbFont_ = hb_ft_font_create(face, nullptr);
    currentPixelSize_ = 16;
    fontLoaded_ = true;
    return true;
}

void GlRenderer::releaseFont() {
    // Slots and runs are keyed by glyph or text and pixel size, not by font, so they would give
    // the old font's shapes after a change.
    if (atlas_) atlas_->clear();
    shapes_.clear();
    // Freed in reverse order of creation: the HarfBuzz font uses the face, and the face belongs to
    // the library.
    if (hbFont_) hb_font_destroy(hbFont_);
    if (ftFace_) FT_Done_Face(ftFace_);
    if (ftLibrary_) FT_Done_FreeType(ftLibrary_);
    hbFont_ = nullptr;
    ftFace_ = nullptr;
    ftLibrary_ = nullptr;
    fontLoaded_ = false;
    currentPixelSize_ = 0;
}

// Scale 1 on a display scaled by 1.5 gives 19.5 and rounds to 20; very small text stops at 6
// pixels.
int GlRenderer::pixelSizeFor(float scale) const {
    return std::max(static_cast<int>(std::lround(scale * kBaseTextSize * contentScale_)), 6);
}

void GlRenderer::setPixelSize(int pixelSize) {
    if (pixelSize == currentPixelSize_) return;
    FT_Set_Pixel_Sizes(ftFace_, 0, static_cast<FT_UInt>(pixelSize));
    // HarfBuzz keeps its own copy of the scale, so it has to be told that the face's size changed
    // or advances would stay those of the old size.
    hb_ft_font_changed(hbFont_);
    currentPixelSize_ = pixelSize;
}

// Needs a loaded font. Use the run before shaping another text, since texts too long for the cache
// share the buffer shaped_.
const std::vector<ShapeCache::Glyph>& GlRenderer::shape(const char* utf8, int pixelSize) {
    // Set even when the cache has the run, because drawText reads the face's ascender right after
    // this call.
    setPixelSize(pixelSize);
    const std::string_view text(utf8);
    const bool cacheable = text.size() <= kLongestCachedText;
    if (cacheable) {
        if (const auto* run = shapes_.find(pixelSize, text)) return *run;
    }
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, utf8, -1, 0, -1);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(hbFont_, buf, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    shaped_.clear();
    for (unsigned i = 0; i < count; ++i) {
        // Positions are in 1/64 pixel, so 640 means 10 pixels. After shaping, the codepoint field
        // holds the font's glyph index, not the character.
        shaped_.push_back({info[i].codepoint, pos[i].x_advance / 64.0f, pos[i].x_offset / 64.0f,
                           pos[i].y_offset / 64.0f});
    }
    hb_buffer_destroy(buf);
    return cacheable ? shapes_.insert(pixelSize, text, shaped_) : shaped_;
}

const GlyphAtlas::Slot& GlRenderer::glyph(uint32_t index, int pixelSize) {
    const uint64_t key = glyphKey(index, pixelSize);
    if (const GlyphAtlas::Slot* slot = atlas_->find(key)) return *slot;
    setPixelSize(pixelSize);
    if (FT_Load_Glyph(ftFace_, index, FT_LOAD_DEFAULT) != 0 ||
        FT_Render_Glyph(ftFace_->glyph, FT_RENDER_MODE_NORMAL) != 0) {
        // A glyph that cannot be loaded is stored as an empty slot, so it is not tried again each
        // time it is drawn.
        return atlas_->insert(key, nullptr, 0, 0, 0, 0);
    }
    const FT_Bitmap& bm = ftFace_->glyph->bitmap;
    if (bm.width == 0 || bm.rows == 0) return atlas_->insert(key, nullptr, 0, 0, 0, 0);
    // Rows may be padded (or stored bottom-up); the atlas wants them tight and top-down.
    bitmapScratch_.resize(static_cast<size_t>(bm.width) * bm.rows);
    for (unsigned row = 0; row < bm.rows; ++row) {
        const int pitch = bm.pitch;
        // With a negative pitch the buffer starts at the bottom row: for pitch -4 and three rows,
        // the top row is at byte 8.
        const unsigned char* src = pitch >= 0 ? bm.buffer + static_cast<ptrdiff_t>(row) * pitch
                                              : bm.buffer + static_cast<ptrdiff_t>(bm.rows - 1 - row) * -pitch;
        std::memcpy(&bitmapScratch_[static_cast<size_t>(row) * bm.width], src, bm.width);
    }
    return atlas_->insert(key, bitmapScratch_.data(), static_cast<int>(bm.width), static_cast<int>(bm.rows),
                          ftFace_->glyph->bitmap_left, ftFace_->glyph->bitmap_top);
}

// Returns logical pixels. The height depends on the scale alone, 20 at scale 1, so lines keep
// their height whatever the text is.
Size GlRenderer::measureText(float scale, const char* utf8) {
    const float height = kBaseTextSize * scale + 7.0f;
    if (!utf8) return {0.0f, height};
    // Without a font, each byte counts as 0.6 of the text size: ten bytes at scale 1 give 78.
    if (!fontLoaded_) return {static_cast<float>(std::strlen(utf8)) * 0.6f * kBaseTextSize * scale, height};
    float width = 0;
    for (const ShapeCache::Glyph& g : shape(utf8, pixelSizeFor(scale))) width += g.advance;
    // The advances are in device pixels at the rounded size used for drawing, so the width matches
    // what drawText draws.
    return {width / contentScale_, height};
}

void GlRenderer::drawText(float x, float y, float scale, Color c, const char* utf8) {
    // The text lists are filled before the font is checked, so they work without a font too. Boxes
    // and cut texts are gathered only when drawnTexts is set.
    if (drawnTexts && utf8 && *utf8) {
        drawnTexts->emplace_back(utf8);
        const Rect box{x, y, measureText(scale, utf8).w, measureText(scale, "").h};
        if (drawnTextBoxes) drawnTextBoxes->push_back(box);
        int viewW = 0, viewH = 0;
        logicalSize(&viewW, &viewH);
        if (cutTexts && isTextCut(box, currentClip(), static_cast<float>(viewW), static_cast<float>(viewH)))
            cutTexts->emplace_back(utf8);
    }
    if (!fontLoaded_ || !utf8 || !*utf8) return;
    const int size = pixelSizeFor(scale);
    const std::vector<ShapeCache::Glyph>& run = shape(utf8, size);
    const float k = 1.0f / contentScale_;
    // y is the top of the line, while glyphs hang from the baseline. The ascender is in 1/64
    // pixel, and the shift makes it whole pixels.
    const float baseline = y + static_cast<float>(ftFace_->size->metrics.ascender >> 6) * k;
    const GpuColor color = gpuColor(c);
    float pen = x;
    for (const ShapeCache::Glyph& sg : run) {
        // Looked up before beginPrimitive because storing a glyph may run the atlas callback,
        // whose flush must not fall between a primitive's mark and its vertices.
        const GlyphAtlas::Slot& g = glyph(sg.index, size);
        const float l = pen + (static_cast<float>(g.left) + sg.offsetX) * k;
        const float t = baseline - (static_cast<float>(g.top) + sg.offsetY) * k;
        const float r = l + static_cast<float>(g.width) * k, b = t + static_cast<float>(g.rows) * k;
        // Blank glyphs such as spaces and those outside the visible area are left out, but the pen
        // still moves on below so that later ones keep their place.
        if (g.width > 0 && r >= visibleLeft_ && l <= visibleRight_ && b >= visibleTop_ && t <= visibleBottom_) {
            // Read after the lookup: storing a new glyph may have grown the atlas.
            const float texel = 1.0f / static_cast<float>(atlas_->size());
            beginPrimitive(atlas_->texture(), false, 4);
            pushQuad(l, t, r, b, color, static_cast<float>(g.x) * texel, static_cast<float>(g.y) * texel,
                     static_cast<float>(g.x + g.width) * texel, static_cast<float>(g.y + g.rows) * texel);
        }
        pen += sg.advance * k;
    }
}

} // namespace lumo
