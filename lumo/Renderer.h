#pragma once

#include "lumo/Color.h"
#include "lumo/Geometry.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace lumo {

struct MeshVertex {
    float x = 0, y = 0;
    Color color = 0;
};

struct Mesh {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
};

// The drawing interface every widget paints through. Coordinates are logical pixels.
// The clip and opacity stacks live within one frame: beginFrame empties them.
class Renderer {
public:
    virtual ~Renderer() = default;

    virtual void beginFrame(Color clear) = 0;
    virtual void endFrame() = 0;
    virtual void logicalSize(int* w, int* h) = 0;
    virtual void fillMesh(const std::vector<MeshVertex>& vertices, const std::vector<uint32_t>& indices) = 0;
    // Given by its centre, full size and corner radius; the colour runs from top to bottom.
    virtual void fillRoundedRect(float cx, float cy, float w, float h, float radius, Color top, Color bottom) = 0;
    virtual void fillRect(float x, float y, float w, float h, Color c) = 0;
    // One line of shaped UTF-8 whose line box starts at (x, y); scale multiplies the 13 px base size.
    virtual void drawText(float x, float y, float scale, Color c, const char* utf8) = 0;
    // Advance width and line height (13 * scale + 7).
    virtual Size measureText(float scale, const char* utf8) = 0;
    // Non-zero id, or 0 for null pixels, a non-positive size or a side above maxTextureSize.
    virtual uint32_t createTexture(const uint8_t* rgba, int w, int h) = 0;
    // The largest width or height a texture may have. A renderer without such a limit keeps this default.
    virtual int maxTextureSize() const { return std::numeric_limits<int>::max(); }
    virtual void drawImage(uint32_t texture, const Rect& r, Color tint) = 0;
    virtual void destroyTexture(uint32_t texture) = 0;
    // Applies r, or switches clipping off for null. Called by the clip stack, not by widgets.
    virtual void setClip(const Rect* r) = 0;

    // Canvases keep a picture between frames for widgets that redraw only what changed. A canvas lives while it is
    // prepared or drawn (drawCanvas): one a whole frame went by without is released, so a widget that left the scene
    // (the terminal of a tab in the background) holds no window-sized picture; showing it again costs one whole
    // paint. Frames come seldom while nothing moves, so counting more frames would keep such pictures for minutes.
    // Returns canvas itself when it still exists at this size with its picture (*kept true), else a new canvas whose
    // picture must be drawn whole (*kept false); 0 when this renderer has no canvases.
    static constexpr int kCanvasIdleFrames = 2;
    virtual uint32_t prepareCanvas(uint32_t canvas, float w, float h, bool* kept);
    // Until endCanvas, drawing goes into the canvas with (x, y) at its top-left corner, outside the frame's clip
    // and opacity. Not nested.
    void beginCanvas(uint32_t canvas, float x, float y);
    void endCanvas();
    // Shows the part of the picture that area covered when it was drawn (same coordinates as beginCanvas's),
    // pixel for pixel, under the current clip.
    virtual void drawCanvas(uint32_t canvas, const Rect& area);

    // Each push is intersected with the current top, so nested clips never grow.
    void pushClip(const Rect& r);
    void popClip();
    void pushOpacity(float factor);
    void popOpacity();
    void drawLine(float x1, float y1, float x2, float y2, Color c, float thickness, float scale);

    // While a scrolled area paints, the widgets inside it that lie wholly out of its sight skip their own painting:
    // a list of five hundred rows then paints the dozen that show. Their children are still visited, since a
    // container's bounds need not hold its children's. Each push is intersected with the current top.
    void pushPaintArea(const Rect& r);
    void popPaintArea();
    // Whether a widget with these bounds would show nothing of itself: wholly outside the paint area, with a margin
    // for what a widget draws beyond its bounds (a shadow, a focus ring). Empty bounds are never left out.
    bool outsidePaintArea(const Rect& bounds) const;
    static constexpr float kPaintAreaMargin = 48.0f;

    // The alpha every drawing operation uses for c under the current opacity.
    Color applyOpacity(Color c) const;
    const Rect* currentClip() const { return clipStack_.empty() ? nullptr : &clipStack_.back(); }
    float currentOpacity() const { return opacityStack_.empty() ? 1.0f : opacityStack_.back(); }

protected:
    // Implementations call this from beginFrame.
    void resetStacks();
    // Points drawing at the canvas, drawn with (x, y) at its top-left corner, or back at the frame for 0.
    virtual void setTarget(uint32_t canvas, float x, float y);

private:
    std::vector<Rect> clipStack_;
    std::vector<Rect> paintAreas_;
    std::vector<float> opacityStack_;
    // The frame's stacks while a canvas is drawn.
    std::vector<Rect> frameClips_;
    std::vector<float> frameOpacities_;
    std::vector<MeshVertex> lineScratch_;
};

// Whether a line of text in `box` shows only in part, cut short at the side of the clip rectangle (null: none) or
// of the drawing area (viewW x viewH): some of it shows and some does not. Text wholly out of sight (scrolled
// away) and a line cut only at its top or bottom (a row half scrolled out) do not count.
bool isTextCut(const Rect& box, const Rect* clip, float viewW, float viewH);

// Icon painters draw at (x, y) in the given colour.
using IconPainter = std::function<void(Renderer&, float x, float y, Color)>;

} // namespace lumo
