#pragma once

#include "plugins/runtime/screensaver/IScreensaverAnimator.h"

#include <cstdint>
#include <vector>

namespace ovrin::screensaver {

// The fixed star field shown when no Lua screensaver can be built: stars drift right at one of three speeds.
class StarfieldAnimator final : public IScreensaverAnimator {
public:
    struct Star {
        float x = 0;  // column
        float y = 0;  // row
        float speed = 1;
    };

    const char* name() const override { return "Starfield (Phase A C++)"; }
    int targetFps() const override { return 30; }
    void init(CellGrid& grid) override;
    void frame(CellGrid& grid, float dt) override;

    const std::vector<Star>& stars() const { return stars_; }

private:
    float random();

    std::vector<Star> stars_;
    uint32_t randomState_ = 0x9E3779B9u;
    int32_t rows_ = 0;
    int32_t cols_ = 0;
};

} // namespace ovrin::screensaver
