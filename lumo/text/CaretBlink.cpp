/*
 * Derives the caret's phase from the time since the last restart, so no timer or toggled flag is
 * kept.
 */
#include "lumo/text/CaretBlink.h"

#include "lumo/Context.h"

namespace lumo {

void CaretBlink::restart() { startMs_ = Context::now(); }

bool CaretBlink::shown() const {
    const uint64_t now = Context::now();
    const uint64_t elapsed = now > startMs_ ? now - startMs_ : 0;
    return (elapsed / kHalfPeriodMs) % 2 == 0;
}

uint64_t CaretBlink::nextChangeMs() const {
    const uint64_t now = Context::now();
    const uint64_t elapsed = now > startMs_ ? now - startMs_ : 0;
    // At 700 ms after the start this gives start + 1000.
    return startMs_ + (elapsed / kHalfPeriodMs + 1) * kHalfPeriodMs;
}

} // namespace lumo
