#pragma once

namespace lumo {

// The damped spring behind every toolkit animation.
struct Spring {
    float value = 0;
    float velocity = 0;
    float target = 0;
    float stiffness = 260;
    float damping = 18;

    bool isSettled() const;
    // Advances by dt seconds in four sub-steps and returns the new value; a settled spring snaps onto its target.
    float update(float dt);
};

} // namespace lumo
