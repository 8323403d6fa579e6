/*
 * Moves a value towards its target, updating velocity before position in each sub-step; it counts
 * as settled only when both distance and speed are tiny, so passing the target at speed does not
 * stop it.
 */
#include "lumo/controls/Spring.h"

#include <cmath>

namespace lumo {

bool Spring::isSettled() const { return std::fabs(target - value) <= 0.001f && std::fabs(velocity) <= 0.001f; }

float Spring::update(float dt) {
    if (isSettled()) {
        value = target;
        velocity = 0;
        return value;
    }
    const float h = dt / 4.0f;
    for (int i = 0; i < 4; ++i) {
        velocity += (stiffness * (target - value) - damping * velocity) * h;
        value += velocity * h;
    }
    return value;
}

} // namespace lumo
