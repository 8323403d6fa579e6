#pragma once

#include "ssh/forward/ForwardConnection.h"
#include "ssh/forward/ForwardContext.h"

#include <memory>
#include <vector>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace ovrin {

// Listens on a local address and carries each accepted client through a direct-tcpip channel to the target,
// as seen from the server. Network thread only; nothing here blocks.
class LocalForward final {
public:
    static constexpr size_t kMaxConnections = 64;

    // Channel opens go through `opener`, the session's one queue of opens.
    LocalForward(std::shared_ptr<ForwardContext> context, SOCKET sessionSocket, ChannelOpener* opener);
    ~LocalForward();
    LocalForward(const LocalForward&) = delete;
    LocalForward& operator=(const LocalForward&) = delete;

    bool start();
    void step(LIBSSH2_SESSION* session);
    void shutdown();
    bool stopped() const { return stopped_; }
    // The sockets this forward waits on (its listener while below the connection cap, its clients). `timed` is
    // set when a deadline of its own (a connect, a channel open, a handshake) wants a bounded wait.
    void addPollEntries(std::vector<sshsock::PollEntry>& entries, bool& timed) const;
    bool libraryHoldsWork(bool sessionBlockedOutbound) const;
    bool wantsSessionData() const;

private:
    void acceptClients();
    bool serve(ForwardConnection& connection);

    std::shared_ptr<ForwardContext> context_;
    SOCKET sessionSocket_;
    ChannelOpener* opener_;
    SOCKET listenSocket_ = INVALID_SOCKET;
    std::vector<ForwardConnection> connections_;
    std::vector<LIBSSH2_CHANNEL*> closedChannels_;
    bool stopped_ = false;
};

// The start of a local or dynamic forward: listens and reports. The prefix names the forward in the log.
SOCKET startListener(ForwardContext& context, const char* logPrefix);

} // namespace ovrin
