#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

namespace ovrin {

// Synthetic input for the UI-test driver: each call queues window-system events exactly as a user's hand would
// produce them, so the script's input takes the same path through the main loop as real input.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    virtual void motion(float x, float y) = 0;
    // Buttons are numbered 1 left, 2 middle, 3 right.
    virtual void button(float x, float y, int button, bool down) = 0;
    virtual void wheel(float x, float y, float dy) = 0;
    // A press and a release of the key, without modifiers.
    virtual void key(int32_t keyCode) = 0;
    // A chord as a hand makes it: the modifier keys go down (left ones), the key is pressed and released with them
    // held, then they come up. Modifiers are chord masks (app/platform/KeyCodes.h).
    virtual void chord(int32_t modifiers, int32_t keyCode) = 0;
    virtual void text(const std::string& utf8) = 0;
    virtual void hideWindow() = 0;
    virtual void showWindow() = 0;
    // The window asked to close, as its title bar's close button asks.
    virtual void closeWindow() = 0;
    virtual void windowSize(int* w, int* h) const = 0;
    virtual uint64_t nowMs() const = 0;
};

// The injector over the window system's own event queue; window may be null (events only, for tests).
class SdlInputInjector final : public InputInjector {
public:
    explicit SdlInputInjector(SDL_Window* window);

    void motion(float x, float y) override;
    void button(float x, float y, int button, bool down) override;
    void wheel(float x, float y, float dy) override;
    void key(int32_t keyCode) override;
    void chord(int32_t modifiers, int32_t keyCode) override;
    void text(const std::string& utf8) override;
    void hideWindow() override;
    void showWindow() override;
    void closeWindow() override;
    void windowSize(int* w, int* h) const override;
    uint64_t nowMs() const override;

private:
    SDL_Window* window_ = nullptr;
    uint32_t windowId_ = 0;
    float lastX_ = 0, lastY_ = 0;

    void pushKey(int32_t keyCode, bool down, uint16_t mod);
};

} // namespace ovrin
