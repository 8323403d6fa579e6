/*
 * Runs the channel opens of one SSH session from a queue. A request adds a ticket shared with the
 * requester; drive repeats the front ticket's open until libssh2 gives a channel or a real error,
 * then records the result and takes the next.
 */
#include "ssh/ChannelOpener.h"

#include "ssh/SshChannel.h"

#include <libssh2.h>

namespace ovrin {

std::shared_ptr<ChannelOpener::Ticket> ChannelOpener::requestSession() {
    auto t = std::make_shared<Ticket>();
    queue_.push_back(t);
    return t;
}

std::shared_ptr<ChannelOpener::Ticket> ChannelOpener::requestDirectTcpip(const std::string& host, int port,
                                                                         const std::string& originHost,
                                                                         int originPort) {
    auto t = std::make_shared<Ticket>();
    t->type = "direct-tcpip";
    t->host = host;
    t->port = port;
    t->originHost = originHost;
    t->originPort = originPort;
    queue_.push_back(t);
    return t;
}

LIBSSH2_CHANNEL* ChannelOpener::attempt(const Ticket& t) {
    if (t.type == "direct-tcpip")
        return libssh2_channel_direct_tcpip_ex(session_, t.host.c_str(), t.port, t.originHost.c_str(), t.originPort);
    // 7 is the length of "session".
    return libssh2_channel_open_ex(session_, "session", 7, SshChannel::kWindowSize, SshChannel::kPacketSize, nullptr,
                                   0);
}

std::string ChannelOpener::lastErrorText() const {
    char* msg = nullptr;
    int len = 0;
    // The last argument 0 leaves the message in the session's own buffer, so it is copied into the
    // string returned.
    const int code = libssh2_session_last_error(session_, &msg, &len, 0);
    return (msg && len > 0 ? std::string(msg, static_cast<size_t>(len)) : std::string("(no message)")) + " (errno=" +
           std::to_string(code) + ")";
}

void ChannelOpener::drive() {
    while (!queue_.empty()) {
        auto t = queue_.front();
        // Only an open that never began can be dropped; a started one must be driven to its end
        // first.
        if (t->abandoned && !t->started) {
            queue_.pop_front();
            continue;
        }
        t->started = true;
        LIBSSH2_CHANNEL* ch = attempt(*t);
        if (!ch) {
            int code = libssh2_session_last_errno(session_);
            // The ticket stays in front, so the next drive repeats the same open with the same
            // arguments.
            if (code == LIBSSH2_ERROR_EAGAIN) return;
            t->errorCode = code;
            t->error = lastErrorText();
        } else if (t->abandoned) {
            closer_(ch);
        } else {
            t->channel = ch;
        }
        t->done = true;
        queue_.pop_front();
    }
}

void ChannelOpener::abandon(const std::shared_ptr<Ticket>& ticket) {
    ticket->abandoned = true;
    // An open still under way is only flagged, and drive closes its channel on arrival. Clearing
    // the pointer keeps a second call from closing the channel twice.
    if (ticket->done && ticket->channel) {
        closer_(ticket->channel);
        ticket->channel = nullptr;
    }
}

} // namespace ovrin
