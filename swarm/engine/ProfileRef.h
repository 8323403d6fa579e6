#pragma once

#include <cstdint>
#include <string>

namespace ovrin::swarm {

// One saved SSH connection as the dashboard offers it for reaching a node.
struct ProfileRef {
    int32_t profileId = 0;
    std::string name;
    std::string host;
};

} // namespace ovrin::swarm
