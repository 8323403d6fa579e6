/*
 * Empties a shared list of texture handles on each paint; clearing it afterwards keeps a handle
 * from being destroyed twice.
 */
#include "shell/TextureReaper.h"

#include "lumo/Renderer.h"

namespace ovrin {

TextureReaper::~TextureReaper() = default;

lumo::Size TextureReaper::measure(lumo::Renderer&, float, float) { return {0, 0}; }

void TextureReaper::paint(lumo::Renderer& r, const lumo::Theme&) {
    if (!pending) return;
    for (uint64_t texture : *pending) r.destroyTexture(static_cast<uint32_t>(texture));
    pending->clear();
}

} // namespace ovrin
