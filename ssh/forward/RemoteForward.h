#pragma once

#include "ssh/forward/ForwardConnection.h"
#include "ssh/forward/ForwardContext.h"

#include <memory>
#include <utility>
#include <vector>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_LISTENER LIBSSH2_LISTENER;

namespace ovrin {

// Has the server listen on its side and connects every connection it hands over to a local target. Network
// thread only; nothing here blocks. The server's answer to the listen request comes in on a later step.
// libssh2 keeps one listen request per session, resumed by the next call whatever its arguments, so a session
// has at most one request outstanding (the transport holds the next one back while listenPending()), and one
// whose forward was stopped meanwhile is still followed to its answer.
class RemoteForward final {
public:
    static constexpr size_t kMaxConnections = 64;

    RemoteForward(std::shared_ptr<ForwardContext> context, SOCKET sessionSocket);
    ~RemoteForward() = default;
    RemoteForward(const RemoteForward&) = delete;
    RemoteForward& operator=(const RemoteForward&) = delete;

    // False when the request failed at once (the context says why).
    bool start(LIBSSH2_SESSION* session);
    bool listenPending() const { return listenPending_; }
    // True once after the listen request was answered (listening or failed).
    bool takeStatusChange() { return std::exchange(statusChanged_, false); }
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
    enum class Listen { Pending, Done, Failed };
    Listen tryListen();
    void acceptChannels();

    std::shared_ptr<ForwardContext> context_;
    SOCKET sessionSocket_;
    LIBSSH2_SESSION* session_ = nullptr;
    LIBSSH2_LISTENER* listener_ = nullptr;
    bool listenPending_ = false;
    bool statusChanged_ = false;
    std::vector<ForwardConnection> connections_;
    std::vector<LIBSSH2_CHANNEL*> closedChannels_;
    bool stopped_ = false;
};

} // namespace ovrin
