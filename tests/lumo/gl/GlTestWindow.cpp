/*
 * Sets up SDL, a hidden window, an OpenGL 3.3 core context and a renderer, in that order, and
 * gives tests access to the rendered pixels. A step that fails stores SDL's message and returns
 * early, which leaves renderer_ null and so makes ok() false. Capture copies the frame into
 * pixels_, and the other readers work on that copy.
 */
#include "tests/lumo/gl/GlTestWindow.h"

#include <SDL.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>

namespace ovrin::test {

GlTestWindow::GlTestWindow(int w, int h) : width_(w), height_(h) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error_ = SDL_GetError();
        return;
    }
    // Context attributes take effect only if set before the window and context are created.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    window_ = SDL_CreateWindow("lumo test", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) {
        error_ = SDL_GetError();
        return;
    }
    context_ = SDL_GL_CreateContext(static_cast<SDL_Window*>(window_));
    if (!context_) {
        error_ = SDL_GetError();
        return;
    }
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), context_);
    renderer_ = std::make_unique<lumo::GlRenderer>(&SDL_GL_GetProcAddress);
    renderer_->resize(w, h);
}

GlTestWindow::~GlTestWindow() {
    // The renderer goes first, while the context its GL objects belong to still exists.
    renderer_.reset();
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
    SDL_Quit();
}

void GlTestWindow::capture() { pixels_ = renderer_->readPixels(); }

lumo::Color GlTestWindow::pixel(int x, int y) const {
    // Four bytes per pixel, row by row: (10, 20) at width 200 starts at byte 16040. Needs an
    // earlier capture and coordinates inside the target.
    const size_t i = (static_cast<size_t>(y) * width_ + x) * 4;
    return lumo::rgba(pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]);
}

int GlTestWindow::countDifferent(int x0, int y0, int x1, int y1, lumo::Color c) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += pixel(x, y) != c;
    return n;
}

bool GlTestWindow::writePng(const std::string& path) const {
    return stbi_write_png(path.c_str(), width_, height_, 4, pixels_.data(), width_ * 4) != 0;
}

std::string uiFontPath() {
    if (const char* bin = std::getenv("OVRIN_BINARY_DIR")) {
        const auto p = std::filesystem::path(bin) / "assets/fonts/JetBrainsMono-Regular.ttf";
        if (std::filesystem::exists(p)) return p.string();
    }
    return "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
}

} // namespace ovrin::test
