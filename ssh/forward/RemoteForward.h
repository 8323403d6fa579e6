#pragma once

#include "ssh/forward/ForwardConnection.h"
#include "ssh/forward/ForwardContext.h"

#include <memory>
#include <vector>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_LISTENER LIBSSH2_LISTENER;

namespace ovrin {

// Has the server listen on its side and connects every connection it hands over to a local target. Network
// thread only; only start() waits (for the server's answer, at most 2 s).
class RemoteForward final {
public:
    static constexpr size_t kMaxConnections = 64;

    RemoteForward(std::shared_ptr<ForwardContext> context, SOCKET sessionSocket);
    ~RemoteForward() = default;
    RemoteForward(const RemoteForward&) = delete;
    RemoteForward& operator=(const RemoteForward&) = delete;

    bool start(LIBSSH2_SESSION* session);
    void step();
    // Takes the connections the server has handed over meanwhile; the transport calls it last before it waits,
    // since any read of the session may queue one where no poll would see it.
    void acceptPending();
    void shutdown();
    bool stopped() const { return stopped_; }
    // The sockets this forward waits on (its listener while below the connection cap, its clients). `timed` is
    // set when a deadline of its own (a connect, a channel open, a handshake) wants a bounded wait.
    void addPollEntries(std::vector<sshsock::PollEntry>& entries, bool& timed) const;
    bool libraryHoldsWork(bool sessionBlockedOutbound) const;
    bool wantsSessionData() const;

private:
    void acceptChannels();
    void closeChannel(LIBSSH2_CHANNEL* channel);

    std::shared_ptr<ForwardContext> context_;
    SOCKET sessionSocket_;
    LIBSSH2_LISTENER* listener_ = nullptr;
    std::vector<ForwardConnection> connections_;
    std::vector<LIBSSH2_CHANNEL*> closedChannels_;
    bool stopped_ = false;
};

} // namespace ovrin
