#include "app/platform/AppWindow.h"
#include "lumo/gl/GlRenderer.h"
#include "tests/support/TempDir.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <GL/glcorearb.h>

namespace {

class AppWindowGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        previous_ = spdlog::default_logger();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink_));
    }
    void TearDown() override {
        if (previous_) spdlog::set_default_logger(previous_);
    }
    bool logged(const std::string& text) {
        for (const auto& line : sink_->last_formatted())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(AppWindowGlTest, OpensVisibleWindowWithCoreContext) {
    ovrin::WindowConfig config;
    config.width = 640;
    config.height = 400;
    ovrin::AppWindow window(config);

    int w = 0, h = 0;
    window.size(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 400);
    window.pixelSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_FALSE(window.isHidden());
    EXPECT_FALSE(window.isOccluded());
    EXPECT_FLOAT_EQ(window.contentScale(), 1.0f);
    EXPECT_TRUE(logged("Window created: 640x400 (scaled from 640x400)"));

    int major = 0, minor = 0, profile = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_CORE);

    // The renderer runs on this context through the window's procedure lookup, and a frame reaches the window.
    lumo::GlRenderer renderer(&ovrin::AppWindow::glProcAddress);
    EXPECT_STREQ(renderer.glslVersion(), "#version 150");
    renderer.resize(w, h);
    renderer.beginFrame(lumo::rgba(0, 0, 255));
    renderer.endFrame();
    renderer.present(w, h);
    auto readPixels = reinterpret_cast<PFNGLREADPIXELSPROC>(ovrin::AppWindow::glProcAddress("glReadPixels"));
    uint8_t px[4] = {};
    readPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[0], 0);
    window.swap();
}

TEST_F(AppWindowGlTest, MissingIconWarnsOnceAndWindowStillOpens) {
    ovrin::WindowConfig config;
    config.width = 320;
    config.height = 200;
    config.iconPath = "/nonexistent/app-icon.png";
    config.x = 100000;  // on no display: centred
    config.y = 100000;
    ovrin::AppWindow window(config);
    EXPECT_TRUE(logged("Failed to load icon /nonexistent/app-icon.png"));
    int x = 0, y = 0;
    window.position(&x, &y);
    EXPECT_LT(x, 1920);
    EXPECT_LT(y, 1080);
}

TEST_F(AppWindowGlTest, SavedPlaceOnDisplayIsUsed) {
    ovrin::WindowConfig config;
    config.width = 320;
    config.height = 200;
    config.x = 150;
    config.y = 120;
    ovrin::AppWindow window(config);
    int x = 0, y = 0;
    window.position(&x, &y);
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 120);
}

} // namespace
