#pragma once

#include "app/uitest/UiTestScript.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SDL_Window;

namespace ovrin {

// Plays the script named by OVRIN_UITEST against the running program: synthetic SDL input, commands by id,
// bytes fed to the focused terminal, window hide/show, waits and quit. One line per main-loop iteration.
class AppUiTest final {
public:
    // Reads OVRIN_UITEST; inactive when unset, empty or unreadable.
    explicit AppUiTest(SDL_Window* window);
    // Loads the given script file (tests).
    AppUiTest(SDL_Window* window, const std::string& scriptPath);
    AppUiTest(const AppUiTest&) = delete;
    AppUiTest& operator=(const AppUiTest&) = delete;

    void setFeedHandler(std::function<void(const std::string&)> handler) { feedHandler_ = std::move(handler); }
    void setCommandHandler(std::function<void(const std::string&)> handler) { commandHandler_ = std::move(handler); }

    bool isActive() const { return active_; }
    // True while a "waitms" holds the script: the loop may pace frames instead of spinning.
    bool isWaitingForTime() const { return active_ && waitUntil_ != 0; }
    void step(bool& running);
    void runCommand(const UiTestLine& line, bool& running);

private:
    void load(const std::string& path);
    void pushMotion(float x, float y);
    void pushButton(float x, float y, uint8_t button, bool down);
    void pushWheel(float x, float y, float dy);
    void pushKey(int32_t keyCode);
    void pushText(const std::string& text);
    void setWait(const UiTestLine& line, bool frames);

    SDL_Window* window_ = nullptr;
    uint32_t windowId_ = 0;
    bool active_ = false;
    std::vector<UiTestLine> script_;
    uint64_t next_ = 0;
    int32_t waitFrames_ = 0;
    uint64_t waitUntil_ = 0;
    float lastX_ = 0, lastY_ = 0;
    std::function<void(const std::string&)> feedHandler_;
    std::function<void(const std::string&)> commandHandler_;
};

} // namespace ovrin
