#pragma once

#include "lumo/Renderer.h"

#include <map>
#include <string>
#include <vector>

namespace lumo::test {

// Records every drawing call. Text measures 7 px per byte times the scale, one line 13 * scale + 7 high.
// Canvases keep their picture like the GL renderer's: a call drawn into one records its id in `canvas`.
class FakeRenderer : public Renderer {
public:
    enum class Op { Rect, RoundedRect, Text, Mesh, Image, Canvas };
    struct Call {
        Op op = Op::Rect;
        float x = 0, y = 0, w = 0, h = 0;
        float radius = 0;
        Color color = 0, color2 = 0;
        std::string text;
        float scale = 0;
        bool clipped = false;
        Rect clip;
        // The canvas the call drew into (0: the frame); for Op::Canvas the canvas shown.
        uint32_t canvas = 0;
    };

    int width = 800, height = 600;
    // The largest texture side; createTexture refuses a larger one, as the GL renderer does.
    int maxTexture = 16384;
    std::vector<Call> calls;

    void beginFrame(Color) override;
    // Releases the canvases left undrawn through kCanvasIdleFrames frames.
    void endFrame() override;
    void logicalSize(int* w, int* h) override;
    void fillMesh(const std::vector<MeshVertex>& vertices, const std::vector<uint32_t>& indices) override;
    void fillRoundedRect(float cx, float cy, float w, float h, float radius, Color top, Color bottom) override;
    void fillRect(float x, float y, float w, float h, Color c) override;
    void drawText(float x, float y, float scale, Color c, const char* utf8) override;
    Size measureText(float scale, const char* utf8) override;
    uint32_t createTexture(const uint8_t*, int w, int h) override { return w > maxTexture || h > maxTexture ? 0 : 1; }
    int maxTextureSize() const override { return maxTexture; }
    void drawImage(uint32_t, const Rect&, Color) override {}
    void destroyTexture(uint32_t) override {}
    void setClip(const Rect*) override {}
    uint32_t prepareCanvas(uint32_t canvas, float w, float h, bool* kept) override;
    void drawCanvas(uint32_t canvas, const Rect& area) override;
    // Forgets every canvas, as a renderer made anew after its context was lost would.
    void loseCanvases() { canvases_.clear(); }
    size_t canvasCount() const { return canvases_.size(); }

    std::vector<Call> texts() const;
    // The texts drawn since the last beginFrame that showed only in part, cut at the side of their clip or of the
    // drawing area (isTextCut).
    std::vector<std::string> cutTexts() const;
    // The first text call drawing exactly s, or null.
    const Call* findText(const std::string& s) const;
    std::vector<Call> ofOp(Op op) const;

protected:
    void setTarget(uint32_t canvas, float, float) override { target_ = canvas; }

private:
    struct CanvasState {
        float w = 0, h = 0;
        int idleFrames = 0;
    };
    Call make(Op op);

    std::map<uint32_t, CanvasState> canvases_;
    uint32_t nextCanvas_ = 1;
    uint32_t target_ = 0;
};

} // namespace lumo::test
