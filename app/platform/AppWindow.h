#pragma once

#include <array>
#include <vector>

#include <optional>
#include <string>
#include <vector>

struct SDL_Window;

namespace ovrin {

struct WindowConfig {
    std::string title = "Ovrin";
    int width = 1280;   // logical units, before the display scale
    int height = 800;
    std::optional<int> x;  // saved place in desktop coordinates
    std::optional<int> y;
    bool maximized = false;
    std::string iconPath;  // PNG; empty means no icon
};

struct DisplayBounds {
    int x = 0, y = 0, w = 0, h = 0;
};

// The window's size in pixels: each side times the scale in single precision, truncated.
void scaledWindowSize(int width, int height, float scale, int* w, int* h);
// The first size kept inside `usable` (the part of the display that panels leave), with room for the window
// manager's frame, which is known only once the window is shown. An empty area leaves the size as it is.
void fitWindowToUsableArea(const DisplayBounds& usable, int* w, int* h);
// A saved place is kept only when it overlaps some display by at least 100 x 100 pixels; otherwise the window is
// centred (nullopt).
std::optional<DisplayBounds> acceptedWindowPlace(int x, int y, int w, int h, const std::vector<DisplayBounds>& displays);
// A display scale that is not positive is logged and taken as 1.0.
float usableContentScale(float measured);

// Where no GPU driver is, Mesa's software rasteriser draws, and it wakes every one of its threads (one per core by
// default) for each frame however little the frame changed. The window's frames are mostly a cursor cell or a few
// rows, and a whole 1280 x 800 frame draws as fast on four threads as on eight: the rasteriser gets at most
// kSoftwareRasterizerThreads, unless the user set LP_NUM_THREADS themselves. Called before the video driver loads.
constexpr long kSoftwareRasterizerThreads = 4;
void limitSoftwareRasterizerThreads();

// The program's one top-level window and its OpenGL 3 core context, current on the UI thread from construction to
// destruction. Construction throws std::runtime_error (after a critical log line with the same text) when SDL, the
// window or the context cannot be created.
class AppWindow final {
public:
    explicit AppWindow(const WindowConfig& config);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    void position(int* x, int* y) const;
    // The outer top-left corner, title bar and frame included, which is what a window manager places when a
    // window asks for a position before it is shown: saving this and restoring it puts the window back where it
    // was. Without a window manager (no frame) it is the client area's corner.
    void placement(int* x, int* y) const;
    // Logical units, not pixels.
    void size(int* w, int* h) const;
    // The drawable size in pixels, what the renderer's framebuffer must match.
    void pixelSize(int* w, int* h) const;
    // Hidden by the user or the window system. A window not yet revealed is not: its first frame must be drawn.
    bool isHidden() const;
    // Shows the window (maximised when it was saved so) when the first frame is drawn and about to go up, so that
    // the frame's swap lands on the mapped window; later calls do nothing. True when it showed it now.
    bool revealForFirstFrame();
    bool isMinimized() const;
    bool isMaximized() const;
    // The window system here reports no occlusion: always false.
    bool isOccluded() const;
    bool hasInputFocus() const;
    void swap();
    // Puts only these rectangles of the back buffer on the window (device pixels, rows from the bottom), leaving the
    // rest of the window as the last present left it: the window system's copy of a sub-buffer, where the driver
    // has one. False (and nothing done) where it has not; swap then.
    bool presentRegions(const std::vector<std::array<int, 4>>& rects);
    // The pointer's place in logical units.
    void mousePosition(int* x, int* y) const;
    // Starts or stops the window system's text input (and its input method) while the window has the keyboard.
    void setTextInputWanted(bool wanted);

    float contentScale() const { return contentScale_; }
    // False when the driver refused vertical sync (as under Xvfb): the main loop's frame cap must pace instead.
    bool hasVsync() const { return vsync_; }
    // What the main loop keeps between frames to follow the display itself: 0 while vertical sync paces them, else
    // one refresh of the window's display (60 Hz when the display does not say).
    uint32_t unsyncedFrameIntervalMs() const { return vsync_ ? 0 : refreshIntervalMs_; }
    SDL_Window* handle() const { return window_; }
    // For the renderer: looks OpenGL entry points up by name in the current context's driver.
    static void* glProcAddress(const char* name);

private:
    void initSdl();
    void createWindow(const WindowConfig& config);
    void setIcon(const std::string& path);
    void placeWindow(const WindowConfig& config, int w, int h);
    bool hasFlag(unsigned flag) const;

    SDL_Window* window_ = nullptr;
    void* glContext_ = nullptr;
    float contentScale_ = 1.0f;
    bool vsync_ = false;
    uint32_t refreshIntervalMs_ = 17;
    bool revealed_ = false;
    bool maximizeOnReveal_ = false;
    bool sdlStarted_ = false;
};

} // namespace ovrin
