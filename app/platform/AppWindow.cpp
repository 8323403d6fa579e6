/*
 * Creates, places and tears down the SDL window and its OpenGL context, and answers the program's
 * questions about its state. Construction starts SDL, sets the context attributes, sizes the
 * window to its display, creates the context, picks the frame pacing and positions the window
 * while it is still hidden. The window appears only at revealForFirstFrame. Frames go up through
 * swap, or through presentRegions where the GLX driver can copy part of the back buffer. The free
 * functions hold the size and place arithmetic and touch no window.
 */
#include "app/platform/AppWindow.h"

#include <SDL.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <stb_image.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <stdexcept>

namespace ovrin {

namespace {

// Reads SDL's error text first, before another SDL call can replace it, and uses the same text for
// the log and the exception. During construction the throw lands in the constructor's catch block,
// which releases what was built.
[[noreturn]] void fail(const char* what) {
    const std::string text = fmt::format("{} failed: {}", what, SDL_GetError());
    spdlog::critical("{}", text);
    throw std::runtime_error(text);
}

// Every display's bounds, in the order SDL numbers them (one it cannot measure is left empty, keeping the order).
std::vector<SDL_Rect> displayRects() {
    // SDL reports failure as a negative count; clamping it to 0 keeps the cast to size_t from
    // asking for a huge vector.
    std::vector<SDL_Rect> rects(static_cast<size_t>(std::max(SDL_GetNumVideoDisplays(), 0)));
    for (size_t i = 0; i < rects.size(); ++i)
        if (SDL_GetDisplayBounds(static_cast<int>(i), &rects[i]) != 0) rects[i] = SDL_Rect{};
    return rects;
}

} // namespace

void scaledWindowSize(int width, int height, float scale, int* w, int* h) {
    *w = static_cast<int>(static_cast<float>(width) * scale);
    *h = static_cast<int>(static_cast<float>(height) * scale);
}

void fitWindowToUsableArea(const DisplayBounds& usable, int* w, int* h) {
    // A title bar and borders: the frame itself is known only once the window is mapped.
    constexpr int kFrameWidth = 16, kFrameHeight = 48;
    // Only ever shrinks. A 1280 x 800 window on a usable area of 1280 x 760 becomes 1264 x 712. An
    // area no larger than the frame allowance is ignored, since subtracting would give a zero or
    // negative size.
    if (usable.w > kFrameWidth) *w = std::min(*w, usable.w - kFrameWidth);
    if (usable.h > kFrameHeight) *h = std::min(*h, usable.h - kFrameHeight);
}

std::optional<DisplayBounds> acceptedWindowPlace(int x, int y, int w, int h, const std::vector<DisplayBounds>& displays) {
    for (const DisplayBounds& d : displays) {
        // The shared span is the nearer right edge minus the farther left edge, with 0 for no
        // contact. On a 1920-wide display at 0, a 1280-wide window at x 1800 overlaps by 120 and
        // passes the width test; at x 1850 it overlaps by 70 and fails.
        const int overlapX = std::max(std::min(d.x + d.w, x + w) - std::max(x, d.x), 0);
        const int overlapY = std::max(std::min(d.y + d.h, y + h) - std::max(y, d.y), 0);
        if (overlapX >= 100 && overlapY >= 100) return DisplayBounds{x, y, w, h};
    }
    return std::nullopt;
}

float usableContentScale(float measured) {
    // NaN also fails this comparison and so falls through to 1.0.
    if (measured > 0.0f) return measured;
    spdlog::warn("SDL_GetDisplayContentScale returned {}, defaulting to 1.0", measured);
    return 1.0f;
}

AppWindow::AppWindow(const WindowConfig& config) {
    try {
        initSdl();
        // The attributes apply to windows and contexts created afterwards, so they must be set
        // after SDL starts and before createWindow.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        createWindow(config);
    } catch (...) {
        // The destructor does not run for a half-built object: release what exists before rethrowing.
        if (glContext_) SDL_GL_DeleteContext(glContext_);
        // Releases in reverse order of creation: context, window, then SDL itself. Each step is
        // guarded because the failure may have come before that resource existed.
        if (window_) SDL_DestroyWindow(window_);
        if (sdlStarted_) SDL_Quit();
        throw;
    }
}

AppWindow::~AppWindow() {
    spdlog::info("Destroying window and GL context");
    if (glContext_) SDL_GL_DeleteContext(glContext_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    spdlog::info("SDL shutdown complete");
}

void limitSoftwareRasterizerThreads() {
    // A value already in the environment wins, even an empty one.
    if (std::getenv("LP_NUM_THREADS")) return;
    // With four processors or fewer the default is within the cap already. A failed query returns
    // -1 and also leaves the environment alone.
    if (sysconf(_SC_NPROCESSORS_ONLN) <= kSoftwareRasterizerThreads) return;
    setenv("LP_NUM_THREADS", std::to_string(kSoftwareRasterizerThreads).c_str(), 0);
}

void AppWindow::initSdl() {
    // Before the video driver loads: the rasteriser reads its thread count once, as its screen is made.
    limitSoftwareRasterizerThreads();
    spdlog::info("Initializing SDL");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) fail("SDL_Init");
    // Set only once SDL_Init has succeeded, so the constructor's cleanup does not quit an SDL that
    // never started.
    sdlStarted_ = true;
    spdlog::info("SDL initialized");
}

void AppWindow::createWindow(const WindowConfig& config) {
    // SDL 2 offers no content scale on X11; the interface is drawn at 1:1.
    contentScale_ = usableContentScale(1.0f);
    spdlog::info("Display scale: {}", contentScale_);
    int w = 0, h = 0;
    scaledWindowSize(config.width, config.height, contentScale_, &w, &h);
    // On the display of the saved place, or the first one (where a new window opens).
    int display = 0;
    // Both coordinates are needed to name a display; with only one saved, display 0 is used.
    if (config.x && config.y) {
        const SDL_Point at{*config.x, *config.y};
        const std::vector<SDL_Rect> rects = displayRects();
        // A display that could not be measured has an empty rectangle, which contains no point, so
        // it is never chosen. Where mirrored displays overlap, the last match wins.
        for (size_t i = 0; i < rects.size(); ++i)
            if (SDL_PointInRect(&at, &rects[i])) display = static_cast<int>(i);
    }
    // When the usable bounds cannot be read, the scaled size is kept as it is.
    if (SDL_Rect usable; SDL_GetDisplayUsableBounds(display, &usable) == 0) {
        const int wanted = w, wantedHeight = h;
        fitWindowToUsableArea({usable.x, usable.y, usable.w, usable.h}, &w, &h);
        if (w != wanted || h != wantedHeight)
            spdlog::info("Window size {}x{} kept inside the display's usable {}x{}: {}x{}", wanted, wantedHeight,
                         usable.w, usable.h, w, h);
    }

    // The position is left undefined here because placeWindow sets it later, while the window is
    // still hidden.
    window_ = SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE |
                                   SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) fail("SDL_CreateWindow");
    glContext_ = SDL_GL_CreateContext(window_);
    if (!glContext_) fail("SDL_GL_CreateContext");
    // The swap interval belongs to the current context, so the context is made current before
    // vertical sync is requested.
    SDL_GL_MakeCurrent(window_, glContext_);
    vsync_ = SDL_GL_SetSwapInterval(1) == 0;
    if (!vsync_) {
        // Copied before the display mode is queried, since that call can overwrite SDL's error
        // text.
        const std::string why = SDL_GetError();
        SDL_DisplayMode mode{};
        const int hz = SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
        // Rounds up to whole milliseconds so that pacing does not run faster than the display: 60
        // Hz gives 1059 / 60 = 17 ms, 144 Hz gives 1143 / 144 = 7 ms.
        refreshIntervalMs_ = static_cast<uint32_t>((1000 + hz - 1) / hz);
        spdlog::info("Vertical sync unavailable ({}); frames are paced at the display's {} Hz", why, hz);
    }

    if (!config.iconPath.empty()) setIcon(config.iconPath);
    placeWindow(config, w, h);
    spdlog::info("Window created: {}x{} (scaled from {}x{})", w, h, config.width, config.height);
}

void AppWindow::setIcon(const std::string& path) {
    int iw = 0, ih = 0, channels = 0;
    // The final 4 forces four channels whatever the file holds, which is what makes the 32-bit
    // depth and the row length of iw * 4 below correct. A missing or unreadable icon is only
    // logged; the window goes on without one.
    stbi_uc* pixels = stbi_load(path.c_str(), &iw, &ih, &channels, 4);
    if (!pixels) {
        spdlog::warn("Failed to load icon {}: {}", path, stbi_failure_reason());
        return;
    }
    // The surface borrows the pixel buffer instead of copying it, so the buffer may be freed only
    // after the surface is finished with.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, iw, ih, 32, iw * 4, SDL_PIXELFORMAT_ABGR8888);
    if (!surface) {
        spdlog::warn("Failed to create icon surface: {}", SDL_GetError());
    } else {
        SDL_SetWindowIcon(window_, surface);
        SDL_FreeSurface(surface);
        spdlog::info("Window icon set from {}", path);
    }
    stbi_image_free(pixels);
}

void AppWindow::placeWindow(const WindowConfig& config, int w, int h) {
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (config.x && config.y) {
        std::vector<DisplayBounds> displays;
        for (const SDL_Rect& r : displayRects())
            if (r.w > 0 && r.h > 0) displays.push_back({r.x, r.y, r.w, r.h});
        // Tested with the final window size, not the configured one. Only whether a place comes
        // back matters here; if none does, x and y stay centred.
        if (acceptedWindowPlace(*config.x, *config.y, w, h, displays)) {
            x = *config.x;
            y = *config.y;
        }
    }
    SDL_SetWindowPosition(window_, x, y);
    // Shown by revealForFirstFrame: until the program has drawn its interface once, a mapped window would show
    // an empty black rectangle for as long as the start-up takes.
    maximizeOnReveal_ = config.maximized;
}

bool AppWindow::revealForFirstFrame() {
    if (revealed_) return false;
    // This flag makes the reveal happen once, and it also lets isHidden start reporting a hidden
    // window.
    revealed_ = true;
    SDL_ShowWindow(window_);
    if (maximizeOnReveal_) SDL_MaximizeWindow(window_);
    return true;
}

void AppWindow::position(int* x, int* y) const { SDL_GetWindowPosition(window_, x, y); }
void AppWindow::placement(int* x, int* y) const {
    SDL_GetWindowPosition(window_, x, y);
    int top = 0, left = 0;
    // SDL's position is the client area's corner. With a client corner at 105, 130 and borders of
    // 5 left and 30 top, the result is 100, 100. If the borders cannot be read, the client corner
    // stands.
    if (SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr) == 0) {
        *x -= left;
        *y -= top;
    }
}

void AppWindow::size(int* w, int* h) const { SDL_GetWindowSize(window_, w, h); }
void AppWindow::pixelSize(int* w, int* h) const { SDL_GL_GetDrawableSize(window_, w, h); }
bool AppWindow::hasFlag(unsigned flag) const { return (SDL_GetWindowFlags(window_) & flag) != 0; }
// Before the reveal this is false although SDL's hidden flag is set; otherwise a caller that skips
// hidden windows would never draw the frame that reveals this one.
bool AppWindow::isHidden() const { return revealed_ && hasFlag(SDL_WINDOW_HIDDEN); }
bool AppWindow::isMinimized() const { return hasFlag(SDL_WINDOW_MINIMIZED); }
bool AppWindow::isMaximized() const { return hasFlag(SDL_WINDOW_MAXIMIZED); }
bool AppWindow::isOccluded() const { return false; }
bool AppWindow::hasInputFocus() const { return hasFlag(SDL_WINDOW_INPUT_FOCUS); }

void AppWindow::mousePosition(int* x, int* y) const { SDL_GetMouseState(x, y); }

void AppWindow::setTextInputWanted(bool wanted) {
    // Without focus the request is dropped, not remembered, so the caller has to ask again once
    // the window has the keyboard.
    if (!hasInputFocus()) return;
    const bool active = SDL_IsTextInputActive() == SDL_TRUE;
    if (wanted && !active) SDL_StartTextInput();
    if (!wanted && active) SDL_StopTextInput();
}
void AppWindow::swap() { SDL_GL_SwapWindow(window_); }

bool AppWindow::presentRegions(const std::vector<std::array<int, 4>>& rects) {
    using CurrentDisplay = void* (*)();
    using CurrentDrawable = unsigned long (*)();
    using CopySubBuffer = void (*)(void*, unsigned long, int, int, int, int);
    // These lookups are static: the first call settles them for the rest of the process. That call
    // needs the GL context current, because without a current display the extension query is
    // skipped and every later call returns false.
    static const bool x11 = SDL_GetCurrentVideoDriver() && std::string(SDL_GetCurrentVideoDriver()) == "x11";
    static const auto display = x11 ? reinterpret_cast<CurrentDisplay>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"))
                                    : nullptr;
    static const auto drawable =
        x11 ? reinterpret_cast<CurrentDrawable>(SDL_GL_GetProcAddress("glXGetCurrentDrawable")) : nullptr;
    // Looked up by name, an entry point may be a dispatch stub that does nothing: the driver must name the
    // extension (the window's screen is, on any usual setup, the first).
    static const bool hasExtension = [&] {
        using QueryExtensions = const char* (*)(void*, int);
        const auto query =
            x11 ? reinterpret_cast<QueryExtensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString")) : nullptr;
        const char* names = query && display && display() ? query(display(), 0) : nullptr;
        return names && std::strstr(names, "GLX_MESA_copy_sub_buffer") != nullptr;
    }();
    static const auto copy =
        hasExtension ? reinterpret_cast<CopySubBuffer>(SDL_GL_GetProcAddress("glXCopySubBufferMESA")) : nullptr;
    // Both refusals come before the first copy, so a false result means the window is untouched
    // and the caller can still do a full swap.
    if (!copy || !display || !drawable) return false;
    // Display and drawable are fetched on each call, unlike the entry points, as they depend on
    // what is current now.
    void* dpy = display();
    const unsigned long target = drawable();
    if (!dpy || !target) return false;
    for (const auto& r : rects) copy(dpy, target, r[0], r[1], r[2], r[3]);
    return true;
}
void* AppWindow::glProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }

} // namespace ovrin
