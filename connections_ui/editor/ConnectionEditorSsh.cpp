/*
 * Connects the editor's service callbacks to the SSH layer. The agent callbacks copy discovery
 * results and cached identities into the editor's own structs, so the editor needs no SSH types.
 * Reading and invalidating identities go through one shared cache instance, addressed by socket
 * path. The connection test builds its own session from the request and reports failure only by
 * throwing.
 */
#include "connections_ui/editor/ConnectionEditorSsh.h"

#include "ssh/ConnectFailure.h"
#include "ssh/SshConfig.h"
#include "ssh/SshSession.h"
#include "ssh/agent/AgentDiscovery.h"
#include "ssh/agent/SshAgentIdentityCache.h"

#include <stdexcept>

namespace ovrin {

void testSshConnection(const ConnectionTestRequest& request) {
    SshConfig config;
    config.host = request.host;
    config.port = request.port;
    config.user = request.user;
    config.keyPath = request.keyPath;
    config.password = request.password;
    SshSession session(config);
    // The token has to be set before connect(), since that is the call a cancel must interrupt.
    session.setCancelToken(request.cancel);
    try {
        session.connect();
    } catch (const std::exception& e) {
        // The editor shows what it catches as it is: the sentence for the user, not the SSH layer's marker.
        throw std::runtime_error(ConnectFailure::parse(e.what()).sentence());
    }
    session.disconnect();
}

ConnectionEditorServices sshConnectionEditorServices() {
    ConnectionEditorServices s;
    s.detectAgents = [] {
        std::vector<AgentChoice> out;
        for (const auto& c : ssh_agent_discovery::candidates()) out.push_back({c.label, c.path});
        return out;
    };
    s.agentIdentities = [](const std::string& socket) {
        std::vector<AgentIdentityChoice> out;
        for (const auto& id : *SshAgentIdentityCache::instance().get(socket)) out.push_back({id.comment, id.fingerprint});
        return out;
    };
    s.invalidateAgentIdentities = [](const std::string& socket) { SshAgentIdentityCache::instance().invalidate(socket); };
    s.validateAgentSocket = [](const std::string& path) { return ssh_agent_discovery::validateSocketPath(path); };
    s.testConnection = testSshConnection;
    // wake, saveForward and deleteForward are still empty here; a caller that wants them sets them
    // on the returned struct.
    return s;
}

} // namespace ovrin
