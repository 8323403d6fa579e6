#pragma once

#include "lumo/Renderer.h"

#include <cstring>
#include <vector>

namespace ovrin::bench {

// Lays out and paints nothing, for benches of a view's own work: a 1280 x 900 window, text 7 px per byte times its
// scale and 13 px high.
class NullRenderer final : public lumo::Renderer {
public:
    void beginFrame(lumo::Color) override {}
    void endFrame() override {}
    void logicalSize(int* w, int* h) override {
        *w = 1280;
        *h = 900;
    }
    void fillMesh(const std::vector<lumo::MeshVertex>&, const std::vector<uint32_t>&) override {}
    void fillRoundedRect(float, float, float, float, float, lumo::Color, lumo::Color) override {}
    void fillRect(float, float, float, float, lumo::Color) override {}
    void drawText(float, float, float, lumo::Color, const char*) override {}
    lumo::Size measureText(float scale, const char* utf8) override {
        return {7.0f * scale * static_cast<float>(std::strlen(utf8)), 13.0f * scale};
    }
    uint32_t createTexture(const uint8_t*, int, int) override { return 1; }
    void drawImage(uint32_t, const lumo::Rect&, lumo::Color) override {}
    void destroyTexture(uint32_t) override {}
    void setClip(const lumo::Rect*) override {}
};

} // namespace ovrin::bench
