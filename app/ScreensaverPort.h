#pragma once

namespace lumo {
class Renderer;
}

namespace ovrin {

// What the main loop asks of the screensaver, which sits above this library: the program entry implements it over
// the screensaver engine and the shell's painter.
class ScreensaverPort {
public:
    virtual ~ScreensaverPort() = default;
    // Input arrived: the idle timer starts again. True when the screensaver was running: the input dismisses it and
    // goes no further.
    virtual bool noteUserInput() = 0;
    // First in each loop iteration: the idle timer, and a dismissal the input raised.
    virtual void tick() = 0;
    virtual bool isActive() const = 0;
    // Paints one screensaver frame over the whole window, between the renderer's beginFrame and endFrame; false
    // when it had nothing to paint.
    virtual bool paintFrame(lumo::Renderer& renderer, int pixelWidth, int pixelHeight, float scale) = 0;
};

} // namespace ovrin
