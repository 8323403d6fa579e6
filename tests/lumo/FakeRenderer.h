#pragma once

#include "lumo/Renderer.h"

#include <string>
#include <vector>

namespace lumo::test {

// Records every drawing call. Text measures 7 px per byte times the scale, one line 13 * scale + 7 high.
class FakeRenderer : public Renderer {
public:
    enum class Op { Rect, RoundedRect, Text, Mesh, Image };
    struct Call {
        Op op = Op::Rect;
        float x = 0, y = 0, w = 0, h = 0;
        float radius = 0;
        Color color = 0, color2 = 0;
        std::string text;
        float scale = 0;
        bool clipped = false;
        Rect clip;
    };

    int width = 800, height = 600;
    std::vector<Call> calls;

    void beginFrame(Color) override;
    void endFrame() override {}
    void logicalSize(int* w, int* h) override;
    void fillMesh(const std::vector<MeshVertex>& vertices, const std::vector<uint32_t>& indices) override;
    void fillRoundedRect(float cx, float cy, float w, float h, float radius, Color top, Color bottom) override;
    void fillRect(float x, float y, float w, float h, Color c) override;
    void drawText(float x, float y, float scale, Color c, const char* utf8) override;
    Size measureText(float scale, const char* utf8) override;
    uint32_t createTexture(const uint8_t*, int, int) override { return 1; }
    void drawImage(uint32_t, const Rect&, Color) override {}
    void destroyTexture(uint32_t) override {}
    void setClip(const Rect*) override {}

    std::vector<Call> texts() const;
    // The first text call drawing exactly s, or null.
    const Call* findText(const std::string& s) const;
    std::vector<Call> ofOp(Op op) const;

private:
    Call make(Op op);
};

} // namespace lumo::test
