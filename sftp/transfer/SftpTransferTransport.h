#pragma once

#include "app/CancelToken.h"
#include "sftp/transfer/ITransferTransport.h"
#include "sftp/transfer/TransferTypes.h"

#include <memory>
#include <string>

namespace ovrin {

// The kind under which the SFTP transport registers with the transport registry.
inline constexpr const char* kSftpTransportKind = "sftp";

// Connects the store's jump-host chain and opens an SFTP channel on its last hop; a transport of its own, so
// transfers never share the browsing connection. Throws "not an SFTP transfer" for a store of another kind or
// without hops, and the SSH layer's and channel's sentences when the connection fails.
//
// A transfer writes "<target>.<job id>.ovrin-part" beside its target and moves it onto the target only when every
// byte arrived, so a failed or cancelled transfer leaves the old target as it was and no part file behind. An
// upload onto an existing remote file keeps that file's permissions and replaces it atomically where the server
// offers that; elsewhere the old file waits under "<target>.<job id>.ovrin-old" until the new one is in place, and
// goes back when it cannot be.
std::unique_ptr<ITransferTransport> makeSftpTransferTransport(const TransportSpec& spec,
                                                              const std::shared_ptr<CancelToken>& abandon = nullptr);

// Registers makeSftpTransferTransport as the queue's factory for "sftp"; the program calls it once at start-up.
void registerSftpTransferTransport();

// The temporary name a transfer of `job` writes beside `target`.
std::string partFileName(const std::string& target, const TransferJob& job);

} // namespace ovrin
