#pragma once

#include <string>
#include <vector>

namespace ovrin {

// A monitored swarm cluster, reached through the SSH profiles of its manager nodes.
struct SwarmClusterDef {
    int id = 0;
    std::string name;  // unique
    std::string swarmClusterId;
    bool enabled = true;
    bool allowControl = false;
    std::string dockerCommand = "docker";
    int pollIntervalSec = 0;      // below 1 = the global setting
    int taskPollIntervalSec = 0;  // below 1 = the global setting
    int lastGoodProfileId = 0;    // 0 = none
    int sortOrder = 0;            // 0 on create = append
    std::string createdAt;
    std::string updatedAt;
    std::vector<int> managerProfileIds;  // in preference (failover) order

    bool operator==(const SwarmClusterDef&) const = default;
};

} // namespace ovrin
