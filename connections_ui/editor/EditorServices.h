#pragma once

#include "connections/PortForwardDef.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {

class CancelToken;

// A detected SSH agent as the editor lists it.
struct AgentChoice {
    std::string label;
    std::string path;
};

// One key an agent offers.
struct AgentIdentityChoice {
    std::string comment;
    std::string fingerprint;
};

// A loaded plug-in as the editor's Plugins section shows it.
struct PluginChoice {
    std::string id;
    std::string name;
};

// A built-in terminal colour scheme: the id stored in a profile and the name shown.
struct ColorSchemeChoice {
    std::string id;
    std::string name;
};

// What the connection test hands the SSH layer: one direct connection, no jump host, no agent, no method.
struct ConnectionTestRequest {
    std::string host;
    int port = 22;
    std::string user;
    std::string keyPath;  // "~" already expanded
    std::string password;
    // Cancelled when the editor abandons the test (Cancel, a new test, closing); the test must then return at
    // once, which the SSH layer does by shutting the socket it connects on.
    std::shared_ptr<CancelToken> cancel;
};

// The services of layers above this one (SSH, tunnels) that the connection editor uses, installed by the program
// entry. Each may be left empty: the editor then offers less (no agents found, a test that reports it cannot run).
struct ConnectionEditorServices {
    // Runs on a worker thread.
    std::function<std::vector<AgentChoice>()> detectAgents;
    std::function<std::vector<AgentIdentityChoice>(const std::string& socket)> agentIdentities;
    std::function<void(const std::string& socket)> invalidateAgentIdentities;
    // A sentence when the text is not acceptable as an agent path, else empty.
    std::function<std::string(const std::string& path)> validateAgentSocket;
    // Connects, authenticates and disconnects; throws std::exception with a sentence for the user. Runs on a
    // worker thread the editor owns and joins, and must not touch the editor.
    std::function<void(const ConnectionTestRequest&)> testConnection;
    // Rung on a worker after it posted a result, to cut the main loop's wait short; must not refer to the editor.
    std::function<void()> wake;
    // Saved port forwards; when empty the editor writes ConnectionDb itself.
    std::function<int(const PortForwardDef&)> saveForward;
    std::function<void(int id)> deleteForward;
};

} // namespace ovrin
