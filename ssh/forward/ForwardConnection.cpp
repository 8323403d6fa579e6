#include "ssh/forward/ForwardConnection.h"

#include "ssh/forward/ForwardContext.h"
#include "ssh/forward/ForwardSocket.h"

#include <libssh2.h>
#include <spdlog/spdlog.h>
#include <utility>

namespace ovrin {

ForwardConnection::ForwardConnection(ForwardConnection&& o) noexcept { *this = std::move(o); }

ForwardConnection& ForwardConnection::operator=(ForwardConnection&& o) noexcept {
    if (this == &o) return *this;
    sshsock::closeSocket(socket);
    socket = o.socket;
    o.socket = INVALID_SOCKET;
    channel = o.channel;
    o.channel = nullptr;
    toChannel = std::move(o.toChannel);
    toSocket = std::move(o.toSocket);
    socketEof = o.socketEof;
    channelEof = o.channelEof;
    eofSent = o.eofSent;
    socketShutDown = o.socketShutDown;
    connecting = o.connecting;
    connectDeadline = o.connectDeadline;
    opening = std::move(o.opening);
    return *this;
}

ForwardConnection::~ForwardConnection() { sshsock::closeSocket(socket); }

void ForwardConnection::close(std::vector<LIBSSH2_CHANNEL*>& closedChannels, ChannelOpener* opener) {
    if (opening && opener) opener->abandon(opening);
    opening.reset();
    closeWithoutWaiting(std::exchange(channel, nullptr), closedChannels);
    sshsock::closeSocket(socket);
    socket = INVALID_SOCKET;
}

ForwardConnection::OpenResult ForwardConnection::openDirect(ChannelOpener& opener, const std::string& host,
                                                            uint16_t port, int& errorCode) {
    errorCode = 0;
    if (!opening) opening = opener.requestDirectTcpip(host, port, "127.0.0.1", 0);
    opener.drive();
    if (!opening->done)
        return std::chrono::steady_clock::now() > connectDeadline ? OpenResult::TimedOut : OpenResult::Waiting;
    auto ticket = std::move(opening);
    if (!ticket->channel) {
        errorCode = ticket->errorCode;
        return OpenResult::Failed;
    }
    channel = ticket->channel;
    libssh2_channel_set_blocking(channel, 0);
    // A TCP stream has no second stream; dropping stray extended data keeps it from sitting in libssh2's queue,
    // where it would look like data waiting for this connection for good.
    libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    return OpenResult::Open;
}

bool ForwardConnection::finishConnect() {
    int err = 0;
    switch (fwdsock::connectState(socket, err)) {
    case fwdsock::ConnectState::Connected:
        connecting = false;
        return true;
    case fwdsock::ConnectState::Failed:
        spdlog::warn("Forward: connect failed: {}", socketErrorText(err));
        return false;
    case fwdsock::ConnectState::Pending:
        break;
    }
    if (std::chrono::steady_clock::now() <= connectDeadline) return true;
    spdlog::warn("Forward: connect timed out");
    return false;
}

void ForwardConnection::readSocket() {
    char buf[kReadSize];
    while (!socketEof && toChannel.size() < kQueueLimit) {
        ssize_t n = sshsock::recvBytes(socket, buf, sizeof buf);
        if (n > 0) {
            toChannel.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && fwdsock::wouldBlock(sshsock::lastError())) break;
        socketEof = true;
    }
}

void ForwardConnection::writeChannel(ForwardContext& context) {
    while (!toChannel.empty()) {
        ssize_t w = libssh2_channel_write_ex(channel, 0, toChannel.data(), toChannel.size());
        if (w > 0) {
            toChannel.erase(0, static_cast<size_t>(w));
            context.bytesToRemote.fetch_add(static_cast<uint64_t>(w));
            continue;
        }
        if (w == LIBSSH2_ERROR_EAGAIN) return;
        spdlog::warn("Forward: channel write error {}", w);
        toChannel.clear();
        socketEof = true;
        channelEof = true;
        return;
    }
}

void ForwardConnection::readChannel() {
    char buf[kReadSize];
    readFull_ = false;
    while (!channelEof) {
        if (toSocket.size() >= kQueueLimit) {
            readFull_ = true;
            break;
        }
        ssize_t n = libssh2_channel_read_ex(channel, 0, buf, sizeof buf);
        if (n > 0) {
            toSocket.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) channelEof = true;
        break;
    }
    if (!channelEof && libssh2_channel_eof(channel)) channelEof = true;
}

void ForwardConnection::writeSocket(ForwardContext& context) {
    while (!toSocket.empty()) {
        ssize_t n = sshsock::sendBytes(socket, toSocket.data(), toSocket.size());
        if (n > 0) {
            toSocket.erase(0, static_cast<size_t>(n));
            context.bytesFromRemote.fetch_add(static_cast<uint64_t>(n));
            continue;
        }
        if (n < 0 && fwdsock::wouldBlock(sshsock::lastError())) return;
        toSocket.clear();
        socketEof = true;
        channelEof = true;
        return;
    }
}

short ForwardConnection::socketInterest() const {
    if (socket == INVALID_SOCKET) return 0;
    if (connecting) return sshsock::kWritable;
    if (!channel) return 0;
    short events = 0;
    if (!socketEof && toChannel.size() < kQueueLimit) events |= sshsock::kReadable;
    if (!toSocket.empty()) events |= sshsock::kWritable;
    return events;
}

bool ForwardConnection::libraryHoldsWork(bool sessionBlockedOutbound) const {
    if (!channel || connecting) return false;
    if (!channelEof) {
        if (libssh2_channel_eof(channel)) return true;
        if (toSocket.size() < kQueueLimit) {
            unsigned long queued = 0;
            libssh2_channel_window_read_ex(channel, &queued, nullptr);
            if (queued > 0) return true;
        }
    }
    // A window adjust taken in by another channel's read leaves this one free to send, with nothing to poll for.
    return !toChannel.empty() && !sessionBlockedOutbound && libssh2_channel_window_write_ex(channel, nullptr) > 0;
}

bool ForwardConnection::wantsSessionData() const {
    if (connecting) return false;
    if (!channel) return true;
    return (!channelEof && toSocket.size() < kQueueLimit) || !toChannel.empty() || (socketEof && !eofSent);
}

void ForwardConnection::addPollEntry(std::vector<sshsock::PollEntry>& entries) const {
    // A socket is left out rather than listed with no events: poll reports a hang-up regardless, and one whose
    // data cannot be taken yet would then wake the thread over and over.
    if (const short events = socketInterest()) entries.push_back(sshsock::PollEntry{socket, events, 0});
}

bool ForwardConnection::pump(ForwardContext& context) {
    if (connecting) {
        if (!finishConnect()) return false;
        if (connecting) return true;
    }
    readSocket();
    writeChannel(context);
    if (socketEof && toChannel.empty() && !eofSent && libssh2_channel_send_eof(channel) == 0) eofSent = true;
    // While the local peer keeps up, go on past the queue limit: data libssh2 has already taken off the session
    // socket wakes no poll, and would otherwise wait for the loop's next time-out.
    for (int round = 0; round < kReadRounds; ++round) {
        readChannel();
        writeSocket(context);
        if (channelEof || !toSocket.empty() || !readFull_) break;
    }
    // The server's end of data goes on to the local peer, or a peer that waits for it (a keep-alive HTTP server,
    // say) would hold the connection open for good.
    if (channelEof && toSocket.empty() && !socketShutDown) {
        fwdsock::shutdownWrite(socket);
        socketShutDown = true;
    }
    // Whatever was read from the channel before it ended goes out first; the same for the other way.
    return !(socketEof && toChannel.empty() && channelEof && toSocket.empty());
}

} // namespace ovrin
