#pragma once

#include "app/platform/AppWindow.h"
#include "bench/BenchSupport.h"
#include "lumo/gl/GlRenderer.h"

#include "lumo/Context.h"

#include <GL/glcorearb.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

    // Draws one frame of the context and waits until the GPU has finished it. With record, the frame's wall time
    // and the thread's CPU time up to the end of drawing (present and swap left out) are appended in milliseconds.
    void timedFrame(lumo::Context& ctx, bool record, std::vector<double>& wallMs, std::vector<double>& cpuMs) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = ovrin::bench::threadCpuMs();
        renderer.resize(fbW, fbH);
        renderer.setContentScale(window.contentScale());
        renderer.beginFrame(lumo::rgba(0x17, 0x12, 0x11));
        ctx.frame(renderer, 1 / 60.0f, -1, -1);
        renderer.endFrame();
        const double cpu1 = ovrin::bench::threadCpuMs();
        renderer.present(fbW, fbH);
        window.swap();
        glFinish();
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (record) {
            wallMs.push_back(elapsed);
            cpuMs.push_back(cpu1 - cpu0);
        }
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
