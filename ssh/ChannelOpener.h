#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace ovrin {

// libssh2 keeps a single channel-open state per session: a non-blocking open that would block must be called
// again with the same arguments, and a different open called in between is handed the first one's channel. So
// every open of a session goes through here, one at a time, in request order. A requester that gives up leaves
// its open to finish; the channel is then closed. Network thread only.
class ChannelOpener final {
public:
    struct Ticket {
        std::string type = "session";  // or "direct-tcpip"
        std::string host;              // direct-tcpip only
        int port = 0;
        std::string originHost = "127.0.0.1";
        int originPort = 22;

        bool done = false;
        LIBSSH2_CHANNEL* channel = nullptr;  // on success, now the requester's
        std::string error;                   // on failure: libssh2's last error text with its code
        int errorCode = 0;
        bool abandoned = false;
        bool started = false;
    };
    // Closes a channel nobody wants any more; bounded.
    using Closer = std::function<void(LIBSSH2_CHANNEL*)>;

    ChannelOpener(LIBSSH2_SESSION* session, Closer closer) : session_(session), closer_(std::move(closer)) {}

    std::shared_ptr<Ticket> requestSession();
    std::shared_ptr<Ticket> requestDirectTcpip(const std::string& host, int port, const std::string& originHost,
                                               int originPort);
    // Drives the queue as far as it goes without blocking.
    void drive();
    void abandon(const std::shared_ptr<Ticket>& ticket);
    bool idle() const { return queue_.empty(); }
    // The session's last libssh2 error as "message (errno=N)".
    std::string lastErrorText() const;

private:
    LIBSSH2_CHANNEL* attempt(const Ticket& t);

    LIBSSH2_SESSION* session_;
    Closer closer_;
    std::deque<std::shared_ptr<Ticket>> queue_;
};

} // namespace ovrin
