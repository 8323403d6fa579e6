#pragma once

#include <cstdint>

namespace ovrin::swarm {

// How alerts are held back and folded. Grace times are seconds; groupBy is 0 (severity), 1 (severity and node) or
// 2 (no grouping: one notification per alert).
struct AlertTuning {
    int32_t updateGraceSec = 900;
    int32_t drainGraceSec = 900;
    int32_t maxNotificationsPerMinute = 3;
    int32_t groupBy = 0;
};

} // namespace ovrin::swarm
