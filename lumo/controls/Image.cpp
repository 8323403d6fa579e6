#include "lumo/controls/Image.h"

#include "lumo/Renderer.h"
#include "lumo/controls/ScaleRgba.h"

namespace lumo {

Image::~Image() = default;

Size Image::measure(Renderer&, float, float) { return Size{prefWidth, prefHeight}; }

void Image::paint(Renderer& r, const Theme&) {
    if (!textureSlot) return;
    if (*textureSlot == 0 && !uploadTried && pixels && pixelWidth > 0 && pixelHeight > 0) {
        *textureSlot = upload(r);
        uploadTried = true;
    }
    if (*textureSlot != 0) r.drawImage(static_cast<uint32_t>(*textureSlot), bounds, tint);
}

uint64_t Image::upload(Renderer& r) const {
    // A picture wider or taller than the renderer's largest texture goes up shrunk; it is drawn stretched to the
    // bounds anyway. The shrunk copy lives only until the texture holds it.
    ScaledRgba shrunk = shrinkRgbaToFit(pixels, pixelWidth, pixelHeight, r.maxTextureSize());
    if (shrunk.pixels.empty()) return r.createTexture(pixels, pixelWidth, pixelHeight);
    return r.createTexture(shrunk.pixels.data(), shrunk.width, shrunk.height);
}

} // namespace lumo
