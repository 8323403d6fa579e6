#include "lumo/controls/Image.h"

#include "lumo/Renderer.h"

namespace lumo {

Image::~Image() = default;

Size Image::measure(Renderer&, float, float) { return Size{prefWidth, prefHeight}; }

void Image::paint(Renderer& r, const Theme&) {
    if (!textureSlot) return;
    if (*textureSlot == 0 && !uploadTried && pixels && pixelWidth > 0 && pixelHeight > 0) {
        *textureSlot = r.createTexture(pixels, pixelWidth, pixelHeight);
        uploadTried = true;
    }
    if (*textureSlot != 0) r.drawImage(static_cast<uint32_t>(*textureSlot), bounds, tint);
}

} // namespace lumo
