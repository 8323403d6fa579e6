#pragma once

#include "app/platform/AppWindow.h"
#include "lumo/gl/GlRenderer.h"

#include <GL/glcorearb.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <string>

// The window, renderer and font every toolkit benchmark draws with. Run from the build folder (or pass a font).
struct BenchWindow {
    explicit BenchWindow(const std::string& title, int width = 1280, int height = 800)
        : window(configFor(title, width, height)), renderer(&ovrin::AppWindow::glProcAddress) {
        glFinish = reinterpret_cast<PFNGLFINISHPROC>(ovrin::AppWindow::glProcAddress("glFinish"));
        window.pixelSize(&fbW, &fbH);
    }

    // Null after printing why, when the font cannot be loaded.
    static std::unique_ptr<BenchWindow> open(const std::string& title, const std::string& font, int width = 1280,
                                             int height = 800) {
        spdlog::set_level(spdlog::level::warn);
        auto w = std::make_unique<BenchWindow>(title, width, height);
        if (!w->renderer.loadFont(font.c_str())) {
            std::fprintf(stderr, "cannot load font %s (run from the build folder or pass a path)\n", font.c_str());
            return nullptr;
        }
        return w;
    }

    ovrin::AppWindow window;
    lumo::GlRenderer renderer;
    PFNGLFINISHPROC glFinish = nullptr;
    int fbW = 0, fbH = 0;

private:
    static ovrin::WindowConfig configFor(const std::string& title, int width, int height) {
        ovrin::WindowConfig config;
        config.title = title;
        config.width = width;
        config.height = height;
        return config;
    }
};
