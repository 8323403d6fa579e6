#pragma once

#include "connections_ui/editor/EditorServices.h"

namespace ovrin {

// The connection editor's services over the SSH layer: agent discovery, the identities each agent offers, the check of a
// typed agent path, and the connection test (one direct SshSession connect and disconnect). The program entry
// hands the result to the connections pane.
ConnectionEditorServices sshConnectionEditorServices();

// Connects to the request's host and port with its user, key path and password (no agent, no method: a password
// when one is given, else the key file), then disconnects. Throws the session's own sentence on failure.
void testSshConnection(const ConnectionTestRequest& request);

} // namespace ovrin
