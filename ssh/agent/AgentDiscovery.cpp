/*
 * Looks for agent sockets at the environment's path and the password manager's path, and picks the
 * one to use when none is configured. Presence is judged from the file system alone; only
 * resolveSocket goes further and asks the identity cache for keys.
 */
#include "ssh/agent/AgentDiscovery.h"

#include "ssh/agent/SshAgentIdentityCache.h"

#include <cstdlib>
#include <filesystem>

namespace ovrin::ssh_agent_discovery {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string onePasswordSocketPath() {
    std::string home = environment("HOME");
    if (home.empty()) return {};
    return (fs::path(home) / ".1password" / "agent.sock").string();
}

// Does not follow symbolic links, so a dangling link counts as present. A path that cannot be
// examined counts as absent.
bool isReachable(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<AgentCandidate> candidates() {
    std::vector<AgentCandidate> found;
    std::string envSocket = environment("SSH_AUTH_SOCK");
    if (isReachable(envSocket)) found.push_back({"System ssh-agent ($SSH_AUTH_SOCK)", envSocket, false});
    std::string managerSocket = onePasswordSocketPath();
    // SSH_AUTH_SOCK often points at the password manager's own socket; list it once.
    if (managerSocket != envSocket && isReachable(managerSocket)) found.push_back({"1Password", managerSocket, false});
    if (!found.empty()) found.front().isDefault = true;
    return found;
}

// A configured path is returned without checking that it exists.
std::string resolveSocket(const std::string& configuredPath) {
    if (!configuredPath.empty()) return configuredPath;
    auto found = candidates();
    if (found.empty()) return {};
    for (const auto& candidate : found)
        if (!SshAgentIdentityCache::instance().get(candidate.path)->empty()) return candidate.path;
    return found.front().path;
}

// Checks the form only, not whether anything is there. The prefix has 9 characters, so a pipe path
// of exactly 9 lacks its name, while one of 14 such as \\.\pipe\agent passes.
std::string validateSocketPath(const std::string& path) {
    if (path.empty()) return {};
    if (path.find('\0') != std::string::npos) return "Path contains an embedded NUL byte.";
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        if (path.rfind(kPipePrefix, 0) != 0) return "Windows pipe paths must start with \\\\.\\pipe\\";
        if (path.size() == kPipePrefix.size()) return "Pipe name is missing after \\\\.\\pipe\\";
        return {};
    }
    if (path[0] != '/')
        return "Agent socket must be an absolute Unix path (starting with /) or a Windows pipe (starting with "
               "\\\\.\\pipe\\).";
    return {};
}

// An installation directory is enough for true, even when no agent socket exists.
bool hasOnePasswordAgent() {
    std::error_code ec;
    return fs::exists("/opt/1Password", ec) || isReachable(onePasswordSocketPath());
}

} // namespace ovrin::ssh_agent_discovery
