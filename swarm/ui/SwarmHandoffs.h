#pragma once

#include "swarm/engine/ProfileRef.h"
#include "swarm/engine/SwarmSnapshot.h"

#include <string>
#include <vector>

// Which saved connection reaches which node of a cluster, and the commands of log tails and container hand-offs.

namespace ovrin {

struct NodeProfileMatch {
    int kind = 2;  // 0 remembered, 1 matched, 2 none
    int profileId = 0;
    std::string name;
};

struct ProfileScore {
    int tier = 2;  // 0 exact, 1 partial, 2 none
    int length = 0;
};

std::string stripPortSuffix(const std::string& text);
std::string nodeDisplayAddress(const swarm::SwarmNode& node);
ProfileScore scoreProfileForNode(const std::string& hostLower, const std::string& addressLower,
                                 const swarm::ProfileRef& ref);
std::vector<swarm::ProfileRef> rankProfilesForNode(const swarm::SwarmNode& node,
                                                   const std::vector<swarm::ProfileRef>& connections);
NodeProfileMatch resolveNodeProfile(const swarm::SwarmNode& node, const std::vector<swarm::ProfileRef>& connections,
                                    int rememberedId);
std::string buildLogTailCommand(const std::string& dockerCommand, const std::string& serviceName, int lines);
std::string buildContainerShellCommand(const std::string& dockerCommand, const std::string& containerId);
std::string buildContainerRemoveCommand(const std::string& dockerCommand, const std::string& containerId);

} // namespace ovrin
