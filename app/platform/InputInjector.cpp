/*
 * Turns calls for pointer, key, text and close actions into SDL events and pushes them onto SDL's
 * queue, where they wait until the program polls them. These events carry the window id read once
 * in the constructor. Pointer motion remembers its last position to report relative movement, and
 * keys and chords share one helper that builds the key event. Hiding, showing and measuring skip
 * the queue and act on the window at once, if there is one.
 */
#include "app/platform/InputInjector.h"

#include "app/platform/KeyCodes.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace ovrin {

namespace {

// Cuts toward zero: 10.9 becomes 10 and -0.5 becomes 0.
int toWindowCoord(float v) { return static_cast<int>(v); }

// SDL2 carries text input inline, at most 31 bytes per event: cut long text at UTF-8 boundaries.
std::vector<std::string> splitForTextEvents(const std::string& text) {
    // One byte of the event's array stays free for the NUL that text() appends.
    constexpr size_t kMax = SDL_TEXTINPUTEVENT_TEXT_SIZE - 1;
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < text.size()) {
        // Steps back while the cut would fall inside a character. With 30 ASCII bytes before a
        // three-byte character, len goes from 31 to 30, and the whole character opens the next
        // part.
        size_t len = std::min(kMax, text.size() - pos);
        while (len > 0 && pos + len < text.size() && (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) --len;
        // Only continuation bytes were found, so this is not valid UTF-8. Cutting at full length
        // keeps pos moving; a zero length would loop forever.
        if (len == 0) len = std::min(kMax, text.size() - pos);
        parts.push_back(text.substr(pos, len));
        pos += len;
    }
    return parts;
}

} // namespace

// The window is borrowed, not owned. With a null one the id stays 0 and events are still pushed.
SdlInputInjector::SdlInputInjector(SDL_Window* window) : window_(window) {
    if (window_) windowId_ = SDL_GetWindowID(window_);
}

void SdlInputInjector::motion(float x, float y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = windowId_;
    e.motion.x = toWindowCoord(x);
    e.motion.y = toWindowCoord(y);
    // Must be computed before lastX_ and lastY_ are overwritten. They start at 0, so a first
    // motion to (50, 20) reports a movement of 50 and 20. Only motion() updates them.
    e.motion.xrel = toWindowCoord(x - lastX_);
    e.motion.yrel = toWindowCoord(y - lastY_);
    lastX_ = x;
    lastY_ = y;
    SDL_PushEvent(&e);
}

void SdlInputInjector::button(float x, float y, int button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = windowId_;
    e.button.button = static_cast<Uint8>(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = toWindowCoord(x);
    e.button.y = toWindowCoord(y);
    SDL_PushEvent(&e);
}

void SdlInputInjector::wheel(float x, float y, float dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = windowId_;
    // The whole-step field loses the fraction: a dy of 0.5 gives 0 here and is seen only through
    // preciseY.
    e.wheel.y = static_cast<Sint32>(dy);
    e.wheel.preciseY = dy;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = toWindowCoord(x);
    e.wheel.mouseY = toWindowCoord(y);
    SDL_PushEvent(&e);
}

// The modifiers travel only in the event's own mod field; pushing an event does not change what
// SDL_GetModState reports.
void SdlInputInjector::pushKey(int32_t keyCode, bool down, uint16_t mod) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = windowId_;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = 0;
    e.key.keysym.sym = keyCode;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(keyCode);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

void SdlInputInjector::key(int32_t keyCode) {
    pushKey(keyCode, true, KMOD_NONE);
    pushKey(keyCode, false, KMOD_NONE);
}

void SdlInputInjector::chord(int32_t modifiers, int32_t keyCode) {
    struct Held {
        int32_t mask;
        int32_t key;
        uint16_t mod;
    };
    // Pressed in this order and released in reverse. A mask holds both sides' bits while mod holds
    // the left one only, so either side's bit in the request presses the left key.
    static constexpr Held kOrder[] = {{keys::kModCtrl, keys::LeftCtrl, KMOD_LCTRL},
                                      {keys::kModShift, keys::LeftShift, KMOD_LSHIFT},
                                      {keys::kModAlt, keys::LeftAlt, KMOD_LALT},
                                      {keys::kModSuper, keys::LeftSuper, KMOD_LGUI}};
    uint16_t mod = KMOD_NONE;
    for (const Held& h : kOrder) {
        if (!(modifiers & h.mask)) continue;
        // The bit is set before the push, so a modifier's own press already carries it, and
        // cleared before its release. Ctrl+Shift+P sends Ctrl down with LCTRL, Shift down and P
        // with LCTRL and LSHIFT, Shift up with LCTRL, then Ctrl up with none.
        mod = static_cast<uint16_t>(mod | h.mod);
        pushKey(h.key, true, mod);
    }
    pushKey(keyCode, true, mod);
    pushKey(keyCode, false, mod);
    for (auto it = std::rbegin(kOrder); it != std::rend(kOrder); ++it) {
        if (!(modifiers & it->mask)) continue;
        mod = static_cast<uint16_t>(mod & ~it->mod);
        pushKey(it->key, false, mod);
    }
}

// An empty string pushes nothing. No key events accompany the text.
void SdlInputInjector::text(const std::string& utf8) {
    for (const auto& part : splitForTextEvents(utf8)) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = windowId_;
        std::memcpy(e.text.text, part.data(), part.size());
        e.text.text[part.size()] = '\0';
        SDL_PushEvent(&e);
    }
}

void SdlInputInjector::hideWindow() {
    if (window_) SDL_HideWindow(window_);
}

void SdlInputInjector::showWindow() {
    if (!window_) return;
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
}

void SdlInputInjector::closeWindow() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = windowId_;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
}

// Both pointers must be valid; without a window the size is 0 by 0.
void SdlInputInjector::windowSize(int* w, int* h) const {
    *w = *h = 0;
    if (window_) SDL_GetWindowSize(window_, w, h);
}

uint64_t SdlInputInjector::nowMs() const { return SDL_GetTicks64(); }

} // namespace ovrin
