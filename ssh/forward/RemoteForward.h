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
    void shutdown();
    bool stopped() const { return stopped_; }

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
