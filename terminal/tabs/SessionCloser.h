#pragma once

#include "app/WorkerThread.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace ovrin {

class JumpHostChain;
class SshChannel;
class SshTransport;

// Ends terminal sessions off the UI thread. A pane that closes or drops its session hands over its transport, shell
// channel and hop chain; a worker stops the transport, abandoning a command it is serving, then closes the channel
// and disconnects the chain, which a slow or frozen server would otherwise make the UI thread wait for (a comparison
// run up to its time-out, a close the server never confirms). Finished workers are joined on a later loop turn;
// stop() gives the rest a moment, then shuts their sockets, which ends them at once, and joins them. UI thread only,
// apart from the workers themselves.
class SessionCloser final {
public:
    // How long stop() lets a teardown end politely before it cuts the connection.
    static constexpr std::chrono::milliseconds kStopGrace{300};

    SessionCloser() = default;
    ~SessionCloser() { stop(); }
    SessionCloser(const SessionCloser&) = delete;
    SessionCloser& operator=(const SessionCloser&) = delete;

    // Any of the three may be null; the transport must be the one running on the channel and the chain.
    void close(std::unique_ptr<SshTransport> transport, std::unique_ptr<SshChannel> channel,
               std::unique_ptr<JumpHostChain> chain);
    // Once per loop turn: joins the workers that finished; returns how many still run.
    size_t reap() { return workers_.reap(); }
    void stop();
    size_t pending() const { return workers_.size(); }

private:
    RetiredWorkers workers_;
};

} // namespace ovrin
