#pragma once

#include "lumo/Color.h"
#include "lumo/gl/GlRenderer.h"

#include <memory>
#include <string>
#include <vector>

namespace ovrin::test {

// A hidden window with an OpenGL 3.3 core context and a GlRenderer over an off-screen target of w x h.
// Construct only when hasDisplay() is true.
class GlTestWindow final {
public:
    GlTestWindow(int w, int h);
    ~GlTestWindow();
    GlTestWindow(const GlTestWindow&) = delete;
    GlTestWindow& operator=(const GlTestWindow&) = delete;

    bool ok() const { return renderer_ != nullptr; }
    const std::string& error() const { return error_; }
    lumo::GlRenderer& renderer() { return *renderer_; }

    // Reads the finished frame back; pixel(x, y) then returns the RGBA colour at device pixel (x, y).
    void capture();
    lumo::Color pixel(int x, int y) const;
    // Number of captured pixels inside [x0, x1) x [y0, y1) that differ from c.
    int countDifferent(int x0, int y0, int x1, int y1, lumo::Color c) const;
    bool writePng(const std::string& path) const;

private:
    void* window_ = nullptr;  // the window system's window
    void* context_ = nullptr;
    std::unique_ptr<lumo::GlRenderer> renderer_;
    std::string error_;
    std::vector<uint8_t> pixels_;
    int width_ = 0, height_ = 0;
};

// The interface font in the build tree's assets, else the system copy.
std::string uiFontPath();

} // namespace ovrin::test
