#pragma once

#include "app/CancelToken.h"
#include "sftp/transfer/ITransferTransport.h"

#include <functional>
#include <memory>
#include <string>

namespace ovrin {

// Makes a connected transport from a spec of its kind; throws std::runtime_error with a sentence when it cannot.
// `abandon` is cancelled when the queue stops: a transport whose calls can block on a silent peer wires its sockets
// to it, so the connect or the transfer in progress returns at once instead of after its time-out. It may be null.
using TransportFactory = std::function<std::unique_ptr<ITransferTransport>(
    const TransportSpec& spec, const std::shared_ptr<CancelToken>& abandon)>;

// Each transport family registers its factory under its kind ("sftp", "s3") when the program starts, so the queue
// below them needs to know none of them. Until a kind is registered, specs of that kind have no transport. Any
// thread; a later registration replaces an earlier one and an empty factory removes the kind.
void registerTransportFactory(const std::string& kind, TransportFactory factory);
// An empty function when the kind has none.
TransportFactory transportFactory(const std::string& kind);

} // namespace ovrin
