/*
 * Extends or restarts a click count by comparing each press with the one before it.
 */
#include "lumo/MultiClick.h"

#include <cmath>

namespace lumo {

int MultiClick::press(uint64_t timeMs, float x, float y) {
    // The order test comes first because the unsigned difference would wrap for an earlier
    // timestamp.
    const bool continues = count_ > 0 && timeMs >= lastMs_ && timeMs - lastMs_ < windowMs_ &&
                           std::fabs(x - lastX_) < slop_ && std::fabs(y - lastY_) < slop_;
    count_ = continues ? count_ + 1 : 1;
    lastMs_ = timeMs;
    lastX_ = x;
    lastY_ = y;
    return count_;
}

} // namespace lumo
