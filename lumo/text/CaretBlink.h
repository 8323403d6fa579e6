#pragma once

#include <cstdint>

namespace lumo {

// A text caret's blink on the toolkit clock (Context::now): shown for half a second, hidden for half a second,
// shown again from the start after each edit, move or focus change.
class CaretBlink {
public:
    static constexpr uint64_t kHalfPeriodMs = 500;

    void restart();
    bool shown() const;
    // When the caret next appears or disappears.
    uint64_t nextChangeMs() const;

private:
    uint64_t startMs_ = 0;
};

} // namespace lumo
