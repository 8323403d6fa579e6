#include "swarm/ui/SwarmHandoffs.h"

namespace ovrin {

std::string stripPortSuffix(const std::string& text) { return text; }
std::string nodeDisplayAddress(const swarm::SwarmNode& node) { return node.hostname; }
ProfileScore scoreProfileForNode(const std::string&, const std::string&, const swarm::ProfileRef&) { return {}; }
std::vector<swarm::ProfileRef> rankProfilesForNode(const swarm::SwarmNode&,
                                                   const std::vector<swarm::ProfileRef>& connections) {
    return connections;
}
NodeProfileMatch resolveNodeProfile(const swarm::SwarmNode&, const std::vector<swarm::ProfileRef>&, int) { return {}; }
std::string buildLogTailCommand(const std::string&, const std::string&, int) { return {}; }
std::string buildContainerShellCommand(const std::string&, const std::string&) { return {}; }
std::string buildContainerRemoveCommand(const std::string&, const std::string&) { return {}; }

} // namespace ovrin
