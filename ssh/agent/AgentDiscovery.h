#pragma once

#include <string>
#include <vector>

namespace ovrin {

struct AgentCandidate {
    std::string label;
    std::string path;
    bool isDefault = false;  // true for the first candidate of the list
};

// Finding SSH agents: the one named by SSH_AUTH_SOCK and a password manager's agent at its usual socket.
namespace ssh_agent_discovery {

// The agents present now, the environment's first.
std::vector<AgentCandidate> candidates();
// True when something exists at the path (a stale socket counts; connecting tells the rest).
bool isReachable(const std::string& path);
// A configured path wins unchanged; otherwise the first candidate that holds keys, else the first candidate,
// else empty.
std::string resolveSocket(const std::string& configuredPath);
// Empty when the text is acceptable as an agent path (empty text means: detect automatically).
std::string validateSocketPath(const std::string& path);
bool hasOnePasswordAgent();
// Where the password manager's agent listens for the current user (under HOME); empty without HOME.
std::string onePasswordSocketPath();

} // namespace ssh_agent_discovery
} // namespace ovrin
