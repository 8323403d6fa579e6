#pragma once

#include "sftp/transfer/TransferTypes.h"
#include "ssh/HopConfig.h"

#include <string>
#include <vector>

namespace ovrin {

// The connection identity of a jump-host chain: per hop, in chain order,
// "host:port@user|keyPath|agent-or-noagent|fingerprint" and a line feed. Passwords are left out, so chains that
// differ only in a password share transports.
std::string sftpTransportKey(const std::vector<HopConfig>& hops);

// The description of an SFTP store reached through `hops` (the last hop is the server); the empty description, which never runs,
// for an empty list.
TransportSpec makeSftpTransportSpec(const std::vector<HopConfig>& hops);

// The hop list of an "sftp" spec; null for a spec of another kind or without a configuration.
const std::vector<HopConfig>* sftpHops(const TransportSpec& spec);

} // namespace ovrin
