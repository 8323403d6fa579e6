#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <cstdint>

namespace lumo {

// An RGBA picture owned by a view, uploaded to the renderer on first paint into a texture cell the view owns. The
// texture outlives the widget, so a rebuilt tree draws it again without a second upload; the view retires it when it
// drops the picture (this widget never destroys it). A picture larger than the renderer's largest texture is shrunk
// to fit it before the upload.
class Image : public Widget {
public:
    ~Image() override;

    // RGBA, 4 bytes per pixel, rows top to bottom; owned by the view.
    const uint8_t* pixels = nullptr;
    int pixelWidth = 0, pixelHeight = 0;
    float prefWidth = 0, prefHeight = 0;
    // 0 in the cell means no texture yet.
    uint64_t* textureSlot = nullptr;
    Color tint = 0xFFFFFFFF;
    // A failed upload is not retried.
    bool uploadTried = false;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;

private:
    uint64_t upload(Renderer& r) const;
};

} // namespace lumo
