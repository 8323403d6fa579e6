#pragma once

#include "lumo/Renderer.h"
#include "lumo/gl/DamageRegion.h"
#include "lumo/gl/FrameRecord.h"
#include "lumo/gl/GlyphAtlas.h"
#include "lumo/gl/ShapeCache.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct hb_font_t;

namespace lumo {

struct GlApi;

// The application's OpenGL procedure lookup (the window system's GetProcAddress).
using GlProcLoader = void* (*)(const char* name);

// Draws the interface with OpenGL 3 into an off-screen framebuffer that present() copies to the window.
// Drawing calls collect their vertices in a batch that is drawn with one draw call when the texture or the clip
// changes, when it is full, at the end of the frame and before pixels are read; glyphs are rasterised once per
// (glyph, size) into an atlas texture that also holds the white texels solid fills use, so shapes and text share
// batches. Recently drawn or measured strings keep their shaped runs. A canvas is a framebuffer of its own that
// drawing is pointed at by moving the viewport, so logical coordinates stay the frame's; it is drawn with its corner
// on a whole device pixel and copied back unblended, so its picture is the one direct drawing would leave.
//
//
// The off-screen target keeps the last frame's picture. A frame's drawing is recorded and composed at endFrame: held
// against the previous frame's record, only the device pixels whose primitives changed (and the parts of canvases
// drawn into) are cleared and drawn again, so a blinking cursor costs its cell and not the window. A new size,
// scale or clear colour, a glyph atlas that moved its glyphs, or pixels read back in the middle of a frame make the
// frame draw whole.
//
// Per frame: resize(framebuffer size), setContentScale(scale), beginFrame, paint, endFrame, present(framebuffer size),
// then the window swaps. Construct and destroy it with the window's context current.
class GlRenderer final : public Renderer {
public:
    // Throws std::runtime_error naming the first OpenGL entry point the loader cannot find.
    explicit GlRenderer(GlProcLoader loader);
    ~GlRenderer() override;
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // False when FreeType cannot start or the face cannot be opened; text is drawn only after a font loaded.
    bool loadFont(const char* path);
    bool hasFont() const { return fontLoaded_; }
    // UI tests: when set, every text drawText is given between beginFrame and endFrame is appended here; beginFrame
    // empties it, so after a frame it holds that frame's texts.
    std::vector<std::string>* drawnTexts = nullptr;
    // With drawnTexts: where each of those texts went (left, top, width, line height), at the same index.
    std::vector<Rect>* drawnTextBoxes = nullptr;
    // With drawnTexts: the texts of the frame that showed only in part, cut at the side of the clip or the window
    // (isTextCut), so a test can tell that no text lost letters at an edge.
    std::vector<std::string>* cutTexts = nullptr;
    void setContentScale(float s);
    float contentScale() const { return contentScale_; }
    // Device-pixel size of the drawing target, at least 1 x 1; reallocates only when the size changed.
    void resize(int w, int h);
    // Copies the finished frame onto the window's default framebuffer, stretched to windowW x windowH.
    void present(int windowW, int windowH);
    // Copies only the rectangles the last frame composed onto the window's framebuffer, each at its place (for a
    // window of the target's size whose picture is the previous frame), and returns them as OpenGL boxes (x, y from
    // the bottom, width, height) for the window system to show.
    std::vector<std::array<int, 4>> presentDamage();
    // The off-screen target's pixels, RGBA rows top to bottom (framebuffer size). For screenshots and tests.
    std::vector<uint8_t> readPixels();
    int framebufferWidth() const { return fbWidth_; }
    int framebufferHeight() const { return fbHeight_; }
    // The GLSL version line the shaders were compiled with ("#version 130" or "#version 150").
    const char* glslVersion() const { return glslVersion_; }

    // What the last endFrame drew: the whole target, or only the damaged rectangles (none when the frame equalled
    // the one before), and how many device pixels that was.
    struct FrameStats {
        bool whole = true;
        std::vector<PixelRect> damage;
        int64_t composedPixels = 0;
        size_t primitives = 0;
    };
    const FrameStats& lastFrameStats() const { return stats_; }
    // Off: every frame is drawn whole, as the frame before it had never been kept (for comparisons and benches).
    void setPartialFrames(bool on) { partialFrames_ = on; }

    void beginFrame(Color clear) override;
    void endFrame() override;
    void logicalSize(int* w, int* h) override;
    void fillMesh(const std::vector<MeshVertex>& vertices, const std::vector<uint32_t>& indices) override;
    void fillRoundedRect(float cx, float cy, float w, float h, float radius, Color top, Color bottom) override;
    void fillRect(float x, float y, float w, float h, Color c) override;
    void drawText(float x, float y, float scale, Color c, const char* utf8) override;
    Size measureText(float scale, const char* utf8) override;
    uint32_t createTexture(const uint8_t* rgba, int w, int h) override;
    int maxTextureSize() const override { return maxTextureSize_; }
    void drawImage(uint32_t texture, const Rect& r, Color tint) override;
    void destroyTexture(uint32_t texture) override;
    void setClip(const Rect* r) override;
    uint32_t prepareCanvas(uint32_t canvas, float w, float h, bool* kept) override;
    void drawCanvas(uint32_t canvas, const Rect& area) override;

protected:
    void setTarget(uint32_t canvas, float x, float y) override;

private:
    struct GpuColor {
        float r, g, b, a;
    };
    // An off-screen picture: a framebuffer over a texture of w x h device pixels, drawn last with its top-left
    // corner at device pixel (originX, originY) of the frame.
    struct Canvas {
        uint32_t id = 0;
        uint32_t framebuffer = 0, texture = 0;
        int w = 0, h = 0;
        int originX = 0, originY = 0;
        // Frames ended since it was last drawn.
        int idleFrames = 0;
        // Frame device pixels drawn into since the frame last showed it; all of it after (re)allocation.
        PixelRect dirty;
        bool dirtyAll = true;
    };
    struct Program {
        uint32_t program = 0;
        int locViewport = -1, locTex = -1, locScale = -1;
    };

    Program buildProgram(const char* fragmentBody);
    void buildBuffers();
    // The colour as the GPU gets it, with the current opacity applied.
    GpuColor gpuColor(Color c) const;
    // Readies the batch for a primitive of vertexCount vertices drawn with texture (an RGBA image or the glyph atlas)
    // and returns the index its first vertex gets. Draws what is pending first when the primitive cannot join it.
    uint32_t beginPrimitive(uint32_t texture, bool image, size_t vertexCount);
    void pushVertex(float x, float y, const GpuColor& c, float u, float v);
    void pushQuad(float l, float t, float r, float b, const GpuColor& c, float u0, float v0, float u1, float v1);
    // Ends the pending batch: drawn with one draw call, or added to the frame's record while it is kept.
    void flush();
    void drawBatchNow();
    void discardBatch();
    // Binds the drawing target's framebuffer and points the viewport and both programs at it.
    void bindTarget();
    void bindFramebuffer(uint32_t framebuffer, int originX, int width, int height);
    void applyScissor(bool on, const int box[4]);
    DrawState batchState() const;
    uint64_t textureSerial(uint32_t texture) const;
    // Composes the recorded frame into the off-screen target: whole, or only where it differs from the previous.
    void composeRecord(bool allowPartial);
    void drawRecord(const FrameRecord& record, const DamageRegion* damage);
    void drawSegment(const FrameRecord::Segment& segment, size_t indexOffset, size_t count);
    // Adds, for every canvas the record shows, the part drawn into since it was last shown; forgets those parts.
    void takeCanvasDamage(const FrameRecord& record, DamageRegion* damage);
    // Draws what the frame recorded so far and draws the rest of it as it comes (pixels read mid-frame, glyphs
    // about to move in the atlas).
    void stopRecording();
    Canvas* findCanvas(uint32_t id);
    void allocateCanvas(Canvas& c, int w, int h);
    // Frees the canvases no widget has drawn for kCanvasIdleFrames frames.
    void releaseIdleCanvases();
    int pixelSizeFor(float scale) const;
    void setPixelSize(int pixelSize);
    // The shaped run of utf8 at pixelSize, from the cache when it was shaped recently. Valid until the next call.
    const std::vector<ShapeCache::Glyph>& shape(const char* utf8, int pixelSize);
    const GlyphAtlas::Slot& glyph(uint32_t index, int pixelSize);
    void releaseFont();

    std::unique_ptr<GlApi> gl_;
    const char* glslVersion_ = "#version 130";
    int fbWidth_ = 1, fbHeight_ = 1;
    // GL_MAX_TEXTURE_SIZE; 1024, the least every OpenGL 3 driver offers, when the driver will not say.
    int maxTextureSize_ = 1024;
    // Glyph coverage and solid fills read the red channel as coverage; images are full RGBA.
    Program coverage_, image_;
    uint32_t vertexArray_ = 0, vertexBuffer_ = 0, indexBuffer_ = 0;
    uint32_t framebuffer_ = 0, framebufferTexture_ = 0;
    int fboWidth_ = 0, fboHeight_ = 0;
    float contentScale_ = 1.0f;
    std::vector<uint32_t> createdTextures_;
    std::vector<Canvas> canvases_;
    // Where drawing goes: the frame's framebuffer or a canvas's, its size, and the frame's device pixel at its
    // top-left corner.
    uint32_t targetFramebuffer_ = 0;
    uint32_t currentCanvas_ = 0;
    int targetWidth_ = 1, targetHeight_ = 1;
    int targetX_ = 0, targetY_ = 0;

    FT_LibraryRec_* ftLibrary_ = nullptr;
    FT_FaceRec_* ftFace_ = nullptr;
    hb_font_t* hbFont_ = nullptr;
    bool fontLoaded_ = false;
    int currentPixelSize_ = 0;
    std::unique_ptr<GlyphAtlas> atlas_;

    // The batch: primitives that share a texture and a clip, drawn together when either changes.
    std::vector<GpuVertex> vertices_;
    std::vector<uint32_t> indices_;
    uint32_t batchTexture_ = 0;
    bool batchImage_ = false;
    bool batchCopy_ = false;
    uint32_t batchCanvas_ = 0;
    std::vector<FrameRecord::Mark> marks_;
    bool imageProgramInUse_ = false;
    // The scissor the target's drawing wants (GL box, and in the frame's device pixels from the top), and the one
    // OpenGL has.
    bool clipOn_ = false;
    int clipBox_[4] = {};
    PixelRect clipDevice_;
    bool glScissorOn_ = false;
    int glScissor_[4] = {};

    // The frame being recorded and the one before; the target holds the previous one's picture while it is valid.
    bool inFrame_ = false;
    bool recording_ = false;
    bool partialFrames_ = true;
    FrameRecord record_, previous_;
    bool previousValid_ = false;
    FrameStats stats_;
    std::vector<uint32_t> partIndices_;
    std::unordered_map<uint32_t, uint64_t> textureSerials_;
    uint64_t nextTextureSerial_ = 1;
    // The clip (or the whole target) in logical pixels, widened by one pixel: glyphs beyond it are skipped.
    float visibleLeft_ = -1e9f, visibleTop_ = -1e9f, visibleRight_ = 1e9f, visibleBottom_ = 1e9f;

    std::vector<MeshVertex> meshScratch_;
    std::vector<uint32_t> indexScratch_;
    std::vector<uint8_t> bitmapScratch_;
    ShapeCache shapes_;
    std::vector<ShapeCache::Glyph> shaped_;
};

} // namespace lumo
