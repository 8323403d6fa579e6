#pragma once

#include <cstdint>

namespace ovrin {

// How long to wait before the next attempt after a run of failures: the delay grows by `multiplier` per attempt up
// to `maxMs`, then is spread by ±`jitter` (a fraction of it) so that many clients failing together do not retry in
// step.
struct BackoffPolicy {
    int64_t initialMs = 2000;
    int64_t maxMs = 300000;
    double multiplier = 2.0;
    double jitter = 0.25;
};

// 0 for attempt <= 0; otherwise min(maxMs, initialMs * multiplier^(attempt - 1)) * (1 + jitter * r), r uniform in
// [-1, 1) from a per-thread generator, truncated and at least 1.
int64_t computeRetryBackoff(int attempt, const BackoffPolicy& policy);

} // namespace ovrin
