#pragma once

#include "ssh/ChannelOpener.h"
#include "ssh/ClosedChannels.h"
#include "ssh/SshSocket.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace ovrin {

struct ForwardContext;

// One relayed TCP connection of a forward: a local socket, an SSH channel and a queue each way. Owned by its
// forward on the transport's network thread.
struct ForwardConnection {
    static constexpr size_t kQueueLimit = 65536;
    static constexpr size_t kReadSize = 16384;

    SOCKET socket = INVALID_SOCKET;
    LIBSSH2_CHANNEL* channel = nullptr;
    std::string toChannel;
    std::string toSocket;
    bool socketEof = false;
    bool channelEof = false;
    bool eofSent = false;
    bool socketShutDown = false;  // the server's end of data was passed on to the socket (write side shut)
    bool connecting = false;
    std::chrono::steady_clock::time_point connectDeadline{};
    // The channel open waiting its turn at the session's opener; null once taken up or never asked.
    std::shared_ptr<ChannelOpener::Ticket> opening;

    ForwardConnection() = default;
    ForwardConnection(ForwardConnection&& other) noexcept;
    ForwardConnection& operator=(ForwardConnection&& other) noexcept;
    ForwardConnection(const ForwardConnection&) = delete;
    ForwardConnection& operator=(const ForwardConnection&) = delete;
    // Closes the socket only; channels are closed through close(), which the owning forward calls.
    ~ForwardConnection();

    // What the connection waits for on its local socket (sshsock::kReadable, kWritable): readable while its queue
    // toward the channel has room, writable while data waits for the socket or a connect is under way. 0 while
    // it waits on the session alone.
    short socketInterest() const;
    // True when libssh2 already holds what this connection could take (channel data or the server's end of data
    // that another read pulled off the session socket, or window the server granted meanwhile): no socket turns
    // ready for it, so the next pass must not wait.
    bool libraryHoldsWork(bool sessionBlockedOutbound) const;
    // Whether a read of the session socket could serve this connection now: its channel is opening, it has room
    // for channel data, or it waits for window to send. A connection whose local peer is slow to read wants none:
    // the session socket then stays unread (and unwatched, or the wait would end at once for good).
    bool wantsSessionData() const;
    // Appends the connection's local socket to a poll set when it waits on it.
    void addPollEntry(std::vector<sshsock::PollEntry>& entries) const;

    // One relay pass; false when both directions are done and the connection must be closed.
    bool pump(ForwardContext& context);
    // Closes the channel once (queued in closedChannels for freeing), gives up a pending open and closes the socket.
    void close(std::vector<LIBSSH2_CHANNEL*>& closedChannels, ChannelOpener* opener);

    enum class OpenResult { Waiting, Open, Failed, TimedOut };
    // Asks for a direct-tcpip channel to host:port through the opener and follows it up; the channel is made
    // non-blocking once it is here. On Failed, errorCode holds libssh2's code.
    OpenResult openDirect(ChannelOpener& opener, const std::string& host, uint16_t port, int& errorCode);

private:
    bool finishConnect();
    void readSocket();
    void writeChannel(ForwardContext& context);
    void readChannel();
    void writeSocket(ForwardContext& context);

    static constexpr int kReadRounds = 16;
    bool readFull_ = false;  // the last channel read stopped at the queue limit, not for want of data
};

} // namespace ovrin
