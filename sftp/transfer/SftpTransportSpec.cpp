/*
 * Turns a jump-host chain into a transport description whose key tells apart chains that must not
 * share a connection, and later recovers the typed hop list from that description's untyped
 * configuration.
 */
#include "sftp/transfer/SftpTransportSpec.h"

#include <memory>

namespace ovrin {

std::string sftpTransportKey(const std::vector<HopConfig>& hops) {
    std::string key;
    for (const auto& hop : hops) {
        key += hop.host;
        key += ':';
        key += std::to_string(hop.port);
        key += '@';
        key += hop.user;
        key += '|';
        key += hop.keyPath;
        key += hop.useAgent ? "|agent|" : "|noagent|";
        key += hop.agentIdentityFingerprint;
        key += '\n';
    }
    return key;
}

TransportSpec makeSftpTransportSpec(const std::vector<HopConfig>& hops) {
    if (hops.empty()) return {};
    return TransportSpec{"sftp", sftpTransportKey(hops), std::make_shared<const std::vector<HopConfig>>(hops)};
}

const std::vector<HopConfig>* sftpHops(const TransportSpec& spec) {
    if (spec.kind != "sftp" || !spec.config) return nullptr;
    // The cast holds only while "sftp" specs carry a hop vector, as makeSftpTransportSpec builds
    // them.
    return static_cast<const std::vector<HopConfig>*>(spec.config.get());
}

} // namespace ovrin
