#include "app/platform/RetryBackoff.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace ovrin {

int64_t computeRetryBackoff(int attempt, const BackoffPolicy& policy) {
    if (attempt <= 0) return 0;
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_real_distribution<double> spread(-1.0, 1.0);
    // The power is capped before it is taken, so a long outage cannot overflow the double into infinity.
    const double grown = static_cast<double>(policy.initialMs) * std::pow(policy.multiplier, std::min(attempt - 1, 62));
    const double base = std::min(static_cast<double>(policy.maxMs), grown);
    const double delay = base * (1.0 + policy.jitter * spread(generator));
    return std::max<int64_t>(1, static_cast<int64_t>(delay));
}

} // namespace ovrin
