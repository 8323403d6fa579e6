#pragma once

#include "lumo/Renderer.h"

#include <cstdint>
#include <memory>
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
// Every call uploads its own vertices and issues one draw call; glyphs are cached as one texture per (glyph, size).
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
    void setContentScale(float s);
    float contentScale() const { return contentScale_; }
    // Device-pixel size of the drawing target, at least 1 x 1; reallocates only when the size changed.
    void resize(int w, int h);
    // Copies the finished frame onto the window's default framebuffer, stretched to windowW x windowH.
    void present(int windowW, int windowH);
    // The off-screen target's pixels, RGBA rows top to bottom (framebuffer size). For screenshots and tests.
    std::vector<uint8_t> readPixels();
    int framebufferWidth() const { return fbWidth_; }
    int framebufferHeight() const { return fbHeight_; }
    // The GLSL version line the shaders were compiled with ("#version 130" or "#version 150").
    const char* glslVersion() const { return glslVersion_; }

    void beginFrame(Color clear) override;
    void endFrame() override;
    void logicalSize(int* w, int* h) override;
    void fillMesh(const std::vector<MeshVertex>& vertices, const std::vector<uint32_t>& indices) override;
    void fillRoundedRect(float cx, float cy, float w, float h, float radius, Color top, Color bottom) override;
    void fillRect(float x, float y, float w, float h, Color c) override;
    void drawText(float x, float y, float scale, Color c, const char* utf8) override;
    Size measureText(float scale, const char* utf8) override;
    uint32_t createTexture(const uint8_t* rgba, int w, int h) override;
    void drawImage(uint32_t texture, const Rect& r, Color tint) override;
    void destroyTexture(uint32_t texture) override;
    void setClip(const Rect* r) override;

private:
    struct GpuVertex {
        float x, y;
        float r, g, b, a;
        float u, v;
    };
    struct Glyph {
        uint32_t texture = 0;
        int width = 0, rows = 0, left = 0, top = 0;
    };
    struct ShapedGlyph {
        uint32_t index;
        float advance, offsetX, offsetY;
    };

    void buildProgram();
    void buildBuffers();
    void pushVertex(float x, float y, Color c, float u, float v);
    void drawPrimitive(uint32_t texture, const uint32_t* indices, size_t indexCount);
    void drawTexturedQuad(uint32_t texture, float l, float t, float r, float b, Color c);
    int pixelSizeFor(float scale) const;
    void shape(const char* utf8, int pixelSize);
    const Glyph& glyph(uint32_t index, int pixelSize);
    void releaseFont();

    std::unique_ptr<GlApi> gl_;
    const char* glslVersion_ = "#version 130";
    int fbWidth_ = 1, fbHeight_ = 1;
    uint32_t program_ = 0, vertexArray_ = 0, vertexBuffer_ = 0, indexBuffer_ = 0, whiteTexture_ = 0;
    uint32_t framebuffer_ = 0, framebufferTexture_ = 0;
    int fboWidth_ = 0, fboHeight_ = 0;
    int locViewport_ = -1, locTex_ = -1, locScale_ = -1, locImage_ = -1;
    float contentScale_ = 1.0f;
    std::vector<uint32_t> createdTextures_;

    FT_LibraryRec_* ftLibrary_ = nullptr;
    FT_FaceRec_* ftFace_ = nullptr;
    hb_font_t* hbFont_ = nullptr;
    bool fontLoaded_ = false;
    int currentPixelSize_ = 0;
    std::unordered_map<uint64_t, Glyph> glyphs_;

    std::vector<GpuVertex> gpuScratch_;
    std::vector<MeshVertex> meshScratch_;
    std::vector<uint32_t> indexScratch_;
    std::vector<ShapedGlyph> shaped_;
};

} // namespace lumo
