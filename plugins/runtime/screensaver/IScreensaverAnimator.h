#pragma once

namespace ovrin::screensaver {

class CellGrid;

// Fills a grid over time: `init` whenever the grid was resized or the settings changed, `frame` once per fixed
// step of 1 / targetFps seconds.
class IScreensaverAnimator {
public:
    virtual ~IScreensaverAnimator() = default;
    virtual const char* name() const = 0;
    virtual int targetFps() const = 0;
    virtual void init(CellGrid& grid) = 0;
    virtual void frame(CellGrid& grid, float dt) = 0;
};

} // namespace ovrin::screensaver
