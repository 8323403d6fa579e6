#include "app/uitest/AppUiTest.h"

#include <SDL2/SDL.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ovrin {

namespace {

float numberArg(const std::vector<std::string>& args, size_t index) {
    if (index >= args.size()) return 0.0f;
    return std::strtof(args[index].c_str(), nullptr);
}

int toWindowCoord(float v) { return static_cast<int>(v); }

// SDL2 carries text input inline, at most 31 bytes per event: cut long text at UTF-8 boundaries.
std::vector<std::string> splitForTextEvents(const std::string& text) {
    constexpr size_t kMax = SDL_TEXTINPUTEVENT_TEXT_SIZE - 1;
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t len = std::min(kMax, text.size() - pos);
        while (len > 0 && pos + len < text.size() && (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) --len;
        if (len == 0) len = std::min(kMax, text.size() - pos);
        parts.push_back(text.substr(pos, len));
        pos += len;
    }
    return parts;
}

} // namespace

AppUiTest::AppUiTest(SDL_Window* window) : window_(window) {
    if (window_) windowId_ = SDL_GetWindowID(window_);
    const char* path = std::getenv("OVRIN_UITEST");
    if (path && *path) load(path);
}

AppUiTest::AppUiTest(SDL_Window* window, const std::string& scriptPath) : window_(window) {
    if (window_) windowId_ = SDL_GetWindowID(window_);
    load(scriptPath);
}

void AppUiTest::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        spdlog::warn("AppUiTest: cannot open script {}", path);
        return;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    script_ = parseUiTestScript(ss.str());
    active_ = !script_.empty();
    int w = 0, h = 0;
    if (window_) SDL_GetWindowSize(window_, &w, &h);
    spdlog::info("AppUiTest: loaded {} commands from {}; window {}x{}", script_.size(), path, w, h);
}

void AppUiTest::step(bool& running) {
    if (!active_) return;
    if (waitFrames_ > 0) {
        --waitFrames_;
        return;
    }
    if (waitUntil_ != 0) {
        if (SDL_GetTicks64() < waitUntil_) return;
        waitUntil_ = 0;
    }
    if (next_ < script_.size()) {
        runCommand(script_[next_++], running);
    } else {
        active_ = false;
    }
}

void AppUiTest::setWait(const UiTestLine& line, bool frames) {
    if (line.args.empty()) {
        spdlog::warn("AppUiTest: `{}` with no argument — not waiting", line.verb);
        return;
    }
    auto count = parseWaitCount(line.args[0]);
    if (!count) {
        spdlog::warn("AppUiTest: `{} {}` is not a count in 0..{} — not waiting", line.verb, line.args[0], kUiTestMaxWait);
        return;
    }
    if (frames) {
        waitFrames_ = static_cast<int32_t>(*count);
    } else if (*count > 0) {
        waitUntil_ = SDL_GetTicks64() + *count;
    }
}

void AppUiTest::runCommand(const UiTestLine& line, bool& running) {
    const auto& v = line.verb;
    const auto& a = line.args;
    if (v == "move") {
        pushMotion(numberArg(a, 0), numberArg(a, 1));
    } else if (v == "down" || v == "up" || v == "click") {
        const float x = numberArg(a, 0), y = numberArg(a, 1);
        const uint8_t button = uiTestButton(a, 2);
        if (v != "up") pushMotion(x, y);
        if (v != "up") pushButton(x, y, button, true);
        if (v != "down") pushButton(x, y, button, false);
    } else if (v == "wheel") {
        const float x = numberArg(a, 0), y = numberArg(a, 1);
        pushMotion(x, y);
        pushWheel(x, y, numberArg(a, 2));
    } else if (v == "key") {
        if (!a.empty()) {
            if (int32_t code = uiTestKeyCode(a[0])) pushKey(code);
        }
    } else if (v == "text") {
        pushText(line.rest);
    } else if (v == "feed") {
        if (feedHandler_) feedHandler_(unescapeFeed(line.rest));
    } else if (v == "cmd") {
        if (!a.empty() && commandHandler_) commandHandler_(a[0]);
    } else if (v == "wait") {
        setWait(line, true);
    } else if (v == "waitms") {
        setWait(line, false);
    } else if (v == "hide") {
        if (window_) SDL_HideWindow(window_);
    } else if (v == "show") {
        if (window_) {
            SDL_ShowWindow(window_);
            SDL_RaiseWindow(window_);
        }
    } else if (v == "quit") {
        running = false;
    } else {
        spdlog::warn("AppUiTest: unknown command '{}'", v);
    }
}

void AppUiTest::pushMotion(float x, float y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = windowId_;
    e.motion.x = toWindowCoord(x);
    e.motion.y = toWindowCoord(y);
    e.motion.xrel = toWindowCoord(x - lastX_);
    e.motion.yrel = toWindowCoord(y - lastY_);
    lastX_ = x;
    lastY_ = y;
    SDL_PushEvent(&e);
}

void AppUiTest::pushButton(float x, float y, uint8_t button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = windowId_;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = toWindowCoord(x);
    e.button.y = toWindowCoord(y);
    SDL_PushEvent(&e);
}

void AppUiTest::pushWheel(float x, float y, float dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = windowId_;
    e.wheel.y = static_cast<Sint32>(dy);
    e.wheel.preciseY = dy;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = toWindowCoord(x);
    e.wheel.mouseY = toWindowCoord(y);
    SDL_PushEvent(&e);
}

void AppUiTest::pushKey(int32_t keyCode) {
    for (bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = windowId_;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = 0;
        e.key.keysym.sym = keyCode;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(keyCode);
        e.key.keysym.mod = KMOD_NONE;
        SDL_PushEvent(&e);
    }
}

void AppUiTest::pushText(const std::string& text) {
    for (const auto& part : splitForTextEvents(text)) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = windowId_;
        std::memcpy(e.text.text, part.data(), part.size());
        e.text.text[part.size()] = '\0';
        SDL_PushEvent(&e);
    }
}

} // namespace ovrin
