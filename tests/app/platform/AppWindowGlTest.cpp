#include "app/platform/AppWindow.h"
#include "lumo/gl/GlRenderer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <GL/glcorearb.h>
// Last: Xlib (and SDL's window-system header, which takes it in) defines Bool and None as macros.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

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

    // What the window shows, as the X server has it: RGB per pixel, rows top to bottom.
    static std::vector<uint32_t> shownPixels(ovrin::AppWindow& window, int w, int h) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        std::vector<uint32_t> out;
        if (!SDL_GetWindowWMInfo(window.handle(), &info) || info.subsystem != SDL_SYSWM_X11) return out;
        XSync(info.info.x11.display, False);
        XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!image) return out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff));
        XDestroyImage(image);
        return out;
    }
    // The renderer's finished frame in the same form.
    static std::vector<uint32_t> framePixels(lumo::GlRenderer& renderer) {
        const std::vector<uint8_t> rgba = renderer.readPixels();
        std::vector<uint32_t> out;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4)
            out.push_back(static_cast<uint32_t>(rgba[i]) << 16 | static_cast<uint32_t>(rgba[i + 1]) << 8 | rgba[i + 2]);
        return out;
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

// After a whole first frame, frames that change a little put only their rectangles on the window: the window then
// shows each frame whole, the parts copied up and the parts kept from before alike.
TEST_F(AppWindowGlTest, FramesPutUpInPartLeaveTheWindowShowingTheWholeFrame) {
    // What the window shows is read back from the X server, where another test's window mapped over it on a shared
    // display would show instead (or nothing, where it is obscured): this window has a server of its own.
    ovrin::test::OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(ovrin::test::startOwnDisplay(own));
    if (IsSkipped()) return;
    ovrin::WindowConfig config;
    config.width = 320;
    config.height = 200;
    ovrin::AppWindow window(config);
    int w = 0, h = 0;
    window.pixelSize(&w, &h);
    lumo::GlRenderer renderer(&ovrin::AppWindow::glProcAddress);
    renderer.resize(w, h);
    auto draw = [&](float squareX, lumo::Color square) {
        renderer.beginFrame(lumo::rgba(20, 30, 40));
        renderer.fillRect(10, 10, 120, 60, lumo::rgba(200, 40, 40));
        renderer.fillRect(squareX, 120, 16, 16, square);
        renderer.endFrame();
    };
    draw(40, lumo::rgba(40, 200, 40));
    ASSERT_TRUE(renderer.lastFrameStats().whole);
    renderer.present(w, h);
    ASSERT_TRUE(window.revealForFirstFrame());
    window.swap();
    ASSERT_FALSE(shownPixels(window, w, h).empty()) << "no X11 window to read";
    EXPECT_EQ(shownPixels(window, w, h), framePixels(renderer));

    // The square moves: its old and new places go up, nothing else.
    draw(200, lumo::rgba(40, 200, 40));
    ASSERT_FALSE(renderer.lastFrameStats().whole);
    if (!window.presentRegions(renderer.presentDamage())) GTEST_SKIP() << "the driver copies no sub-buffer";
    EXPECT_EQ(shownPixels(window, w, h), framePixels(renderer));

    // The square changes colour twice, the second time in a frame nothing else follows: the window keeps up.
    draw(200, lumo::rgba(40, 40, 200));
    ASSERT_EQ(renderer.lastFrameStats().damage.size(), 1u);
    ASSERT_TRUE(window.presentRegions(renderer.presentDamage()));
    const auto blue = shownPixels(window, w, h);
    EXPECT_EQ(blue, framePixels(renderer));

    // A frame that changed nothing composes nothing and has nothing to put up; the window still shows it.
    draw(200, lumo::rgba(40, 40, 200));
    EXPECT_FALSE(renderer.lastFrameStats().whole);
    EXPECT_TRUE(renderer.lastFrameStats().damage.empty());
    EXPECT_TRUE(renderer.presentDamage().empty());
    EXPECT_EQ(shownPixels(window, w, h), blue);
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
