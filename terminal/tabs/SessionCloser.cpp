#include "terminal/tabs/SessionCloser.h"

#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSocket.h"
#include "ssh/SshTransport.h"

#include <spdlog/spdlog.h>

#include <system_error>
#include <thread>

namespace ovrin {

namespace {

// One session's pieces, released in the order the network thread needs: it uses the channel and the chain until
// it has stopped.
struct EndingSession {
    std::unique_ptr<SshTransport> transport;
    std::unique_ptr<SshChannel> channel;
    std::unique_ptr<JumpHostChain> chain;

    void end() {
        if (transport) transport->stop(SshTransport::InFlight::Abandon);
        transport.reset();
        channel.reset();
        chain.reset();
    }
};

} // namespace

void SessionCloser::close(std::unique_ptr<SshTransport> transport, std::unique_ptr<SshChannel> channel,
                          std::unique_ptr<JumpHostChain> chain) {
    if (!transport && !channel && !chain) return;
    auto session = std::make_shared<EndingSession>(
        EndingSession{std::move(transport), std::move(channel), std::move(chain)});
    try {
        workers_.retire(WorkerThread([session](const std::shared_ptr<CancelToken>& cancel) {
            sshsock::nameThisThread("ovrin:ssh-close");
            if (session->chain) session->chain->watchCancel(cancel);
            session->end();
        }));
    } catch (const std::system_error& e) {
        // No thread to be had: the session ends here, its socket shut first so nothing waits on the server.
        spdlog::warn("SSH: no thread to end a session on ({}); ending it at once", e.what());
        auto cancel = std::make_shared<CancelToken>();
        if (session->chain) session->chain->watchCancel(cancel);
        cancel->cancel();
        session->end();
    }
}

void SessionCloser::stop() {
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (workers_.reap() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    workers_.joinAll();
}

} // namespace ovrin
