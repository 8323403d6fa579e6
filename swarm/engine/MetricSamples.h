#pragma once

#include "swarm/engine/SwarmSnapshot.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The numbers of one snapshot kept as history: cluster-wide health tallies and the running replicas of pinned
// services.

namespace ovrin::swarm {

struct HealthCounts {
    int32_t servicesTotal = 0;
    int32_t servicesConverged = 0;
    int32_t servicesDegraded = 0;
    int32_t servicesUpdating = 0;
    int32_t servicesPaused = 0;
    int32_t tasksRunning = 0;
    int32_t tasksFailed = 0;
    int32_t tasksPending = 0;
    int32_t nodesTotal = 0;
    int32_t nodesReady = 0;
    int32_t nodesDown = 0;
    int32_t nodesUnavailable = 0;
    int32_t nodesOther = 0;
    int32_t managers = 0;
    int32_t managersReachable = 0;
};

// One value of one series; the recorder stamps a whole set with one time.
struct MetricSample {
    std::string series;
    std::string instanceKey;
    double value = 0.0;
};

HealthCounts serviceHealthCounts(const SwarmSnapshot& snapshot);
std::vector<MetricSample> metricSamples(const SwarmSnapshot& snapshot, int alertsFiring,
                                        const std::set<std::string>& pinnedServiceKeys);

} // namespace ovrin::swarm
