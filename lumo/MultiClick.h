#pragma once

#include <cstdint>

namespace lumo {

// Counts the presses of a double or triple click. Presses are timed by their input events' own timestamps
// (Context::now inside a handler), so two clicks a second apart on a window that drew nothing in between are
// still two single clicks.
class MultiClick {
public:
    static constexpr uint64_t kDefaultWindowMs = 400;

    explicit MultiClick(uint64_t windowMs = kDefaultWindowMs, float slop = 6.0f) : windowMs_(windowMs), slop_(slop) {}

    // A press at (x, y) at timeMs: 1 for a single click, 2 for the second of a double click, and so on. A press
    // later than the window after the previous one, or farther than the slop from it, starts again at 1.
    int press(uint64_t timeMs, float x, float y);
    int count() const { return count_; }
    void reset() { count_ = 0; }

private:
    uint64_t windowMs_;
    float slop_;
    uint64_t lastMs_ = 0;
    float lastX_ = 0, lastY_ = 0;
    int count_ = 0;
};

} // namespace lumo
