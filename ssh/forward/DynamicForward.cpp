/*
 * Runs a SOCKS5 listener and carries each client from its handshake to a direct-tcpip channel. An
 * accepted socket starts in clients_, where advance moves it through the handshake states; once
 * the success reply is sent, its ForwardConnection moves to connections_ and pump carries the
 * data. step drives all of this and expects to be called again whenever a socket listed by
 * addPollEntries or the SSH session has something to do. Channels being closed collect in
 * closedChannels_ and are freed in later steps or by shutdown, which also publishes the final
 * state in the shared context.
 */
#include "ssh/forward/DynamicForward.h"

#include "app/platform/LogEscape.h"
#include "ssh/forward/ForwardSocket.h"
#include "ssh/forward/LocalForward.h"

#include <arpa/inet.h>
#include <algorithm>
#include <spdlog/spdlog.h>

namespace ovrin {

using Clock = std::chrono::steady_clock;

namespace socks5 {

// Parses the version, the method count and that many method bytes. NeedMore leaves inBuf
// untouched, so the next call parses again from the start.
Parse readGreeting(std::string& inBuf, std::string& reply, bool& accepted, uint8_t& version) {
    if (inBuf.size() < 2) return Parse::NeedMore;
    version = static_cast<uint8_t>(inBuf[0]);
    if (version != 5) return Parse::Refused;
    const size_t methods = static_cast<uint8_t>(inBuf[1]);
    if (inBuf.size() < methods + 2) return Parse::NeedMore;
    // The search may run on into bytes that follow the method list, so the position is compared
    // with its end: 05 01 00 finds the zero at 2, below 3, and is accepted; in 05 01 02 05 01 00
    // the first zero is at 5 and does not count. A search that finds nothing gives npos, which
    // also fails the test.
    accepted = inBuf.find('\0', 2) < methods + 2;
    inBuf.erase(0, methods + 2);
    // The explicit length keeps the zero byte, which would otherwise end the string. 0xff tells
    // the client that none of its methods is acceptable.
    reply = accepted ? std::string("\x05\x00", 2) : std::string("\x05\xff", 2);
    return Parse::Done;
}

Parse readRequest(std::string& inBuf, Request& request) {
    // Five bytes reach as far as the length byte of a domain name, so byte(4) can be read below.
    // The shortest complete request is longer still, so waiting for them delays no valid one.
    if (inBuf.size() < 5) return Parse::NeedMore;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(inBuf[i]); };
    request.command = byte(1);
    request.addressType = byte(3);
    if (byte(0) != 5) {
        request.replyCode = 1;
        return Parse::Refused;
    }
    if (request.command != 1) {
        request.replyCode = 7;
        return Parse::Refused;
    }
    // addressEnd is the index of the first port byte, and the request ends two bytes later: 10
    // bytes in all for IPv4 and 22 for IPv6. A name of 11 characters gives 5 + 11 = 16, so 18
    // bytes.
    size_t addressEnd = 0;
    char text[INET6_ADDRSTRLEN] = {};
    switch (request.addressType) {
    case 1:
        addressEnd = 8;
        if (inBuf.size() < addressEnd + 2) return Parse::NeedMore;
        inet_ntop(AF_INET, inBuf.data() + 4, text, sizeof text);
        request.host = text;
        break;
    case 3:
        addressEnd = 5 + byte(4);
        if (inBuf.size() < addressEnd + 2) return Parse::NeedMore;
        // The name is passed on unresolved, so the lookup happens at the far end of the SSH
        // connection.
        request.host.assign(inBuf, 5, byte(4));
        break;
    case 4:
        addressEnd = 20;
        if (inBuf.size() < addressEnd + 2) return Parse::NeedMore;
        inet_ntop(AF_INET6, inBuf.data() + 4, text, sizeof text);
        request.host = text;
        break;
    default:
        request.replyCode = 8;
        return Parse::Refused;
    }
    // The port is big-endian: 01 bb is 1 * 256 + 187 = 443.
    request.port = static_cast<uint16_t>(byte(addressEnd) << 8 | byte(addressEnd + 1));
    // No server can connect to port 0 or to an empty name, and a name holding a zero byte would be cut short on
    // its way into the channel request (a C string): a destination other than the one asked for.
    if (request.port == 0 || request.host.empty() || request.host.find('\0') != std::string::npos) {
        request.replyCode = 4;
        return Parse::Refused;
    }
    inBuf.erase(0, addressEnd + 2);
    return Parse::Done;
}

std::string reply(uint8_t code) {
    std::string r(10, '\0');
    r[0] = 5;
    r[1] = static_cast<char>(code);
    r[3] = 1;
    return r;
}

} // namespace socks5

namespace {

constexpr size_t kHandshakeRead = 512;
// Enough for the longest greeting (2 + 255 bytes) and the longest request (5 + 255 + 2). It is
// tested before each read, so inBuf can end up to 511 bytes above it; what the client sends beyond
// that stays in the socket.
constexpr size_t kHandshakeLimit = 1024;

// False when the client closed or failed.
bool receive(DynamicForward::Client& c) {
    char buf[kHandshakeRead];
    while (c.inBuf.size() < kHandshakeLimit) {
        ssize_t n = sshsock::recvBytes(c.connection.socket, buf, sizeof buf);
        if (n > 0) {
            c.inBuf.append(buf, static_cast<size_t>(n));
            continue;
        }
        // A would-block result means the client is merely quiet, so it is kept; n == 0 is the
        // client's end of data and drops it.
        return n < 0 && fwdsock::wouldBlock(sshsock::lastError());
    }
    return true;
}

// False on a send error; the rest of outBuf waits when the socket is full.
bool sendOut(DynamicForward::Client& c) {
    while (!c.outBuf.empty()) {
        ssize_t n = sshsock::sendBytes(c.connection.socket, c.outBuf.data(), c.outBuf.size());
        if (n > 0) {
            c.outBuf.erase(0, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && fwdsock::wouldBlock(sshsock::lastError());
    }
    return true;
}

// The code also decides what follows once the reply is out: 0 makes the client Established,
// anything else closes it.
void queueReply(DynamicForward::Client& c, uint8_t code) {
    c.outBuf = socks5::reply(code);
    c.replyCode = code;
    c.state = DynamicForward::HandshakeState::SendReply;
}

} // namespace

DynamicForward::DynamicForward(std::shared_ptr<ForwardContext> context, SOCKET sessionSocket, ChannelOpener* opener)
    : context_(std::move(context)), sessionSocket_(sessionSocket), opener_(opener) {}

// Closes only the listener here; the members close their own sockets but not their channels, so
// shutdown has to run first, while the session still exists.
DynamicForward::~DynamicForward() { sshsock::closeSocket(listenSocket_); }

bool DynamicForward::start() {
    listenSocket_ = startListener(*context_, "DynamicForward");
    if (listenSocket_ == INVALID_SOCKET) return false;
    spdlog::info("DynamicForward: SOCKS5 listening on {}:{}", escapeForLog(context_->listenHost), context_->listenPort);
    return true;
}

void DynamicForward::acceptClients() {
    SOCKET s;
    while ((s = fwdsock::accept(listenSocket_)) != INVALID_SOCKET) {
        // Handshakes count towards the cap as well. A client above it is accepted and closed at
        // once, so that it does not stay in the backlog.
        if (clients_.size() + connections_.size() >= kMaxConnections) {
            spdlog::warn("DynamicForward: connection cap ({}) reached, rejecting client", kMaxConnections);
            sshsock::closeSocket(s);
            continue;
        }
        Client c;
        c.connection.socket = s;
        // One deadline covers the whole handshake, including the channel open, and is not extended
        // by progress.
        c.deadline = Clock::now() + std::chrono::seconds(20);
        clients_.push_back(std::move(c));
        spdlog::debug("DynamicForward: accepted SOCKS5 client on port {}", context_->listenPort);
    }
}

// Returns true in every case; the outcome is in `waiting` and, when that is false, in the reply
// that has been queued. It is called again on later steps while the open is pending, and
// openDirect then continues with the request it already made.
bool DynamicForward::openChannel(Client& c, bool& waiting) {
    waiting = false;
    if (!opener_) {
        queueReply(c, 4);
        return true;
    }
    // The deadline of the channel open is the handshake's own.
    c.connection.connectDeadline = c.deadline;
    int code = 0;
    switch (c.connection.openDirect(*opener_, c.targetHost, c.targetPort, code)) {
    case ForwardConnection::OpenResult::Waiting:
    case ForwardConnection::OpenResult::TimedOut:  // the handshake deadline reports it
        waiting = true;
        return true;
    case ForwardConnection::OpenResult::Failed:
        spdlog::warn("DynamicForward: direct-tcpip to {}:{} failed (error {})", escapeForLog(c.targetHost),
                     c.targetPort, code);
        queueReply(c, 4);
        return true;
    case ForwardConnection::OpenResult::Open:
        queueReply(c, 0);
        return true;
    }
    return true;
}

// Runs the client through as many states as its data allows in one call. True means it is waiting
// for a socket or the session, or is Established; false means the caller must close it.
bool DynamicForward::advance(Client& c) {
    if (Clock::now() > c.deadline) {
        spdlog::warn("DynamicForward: handshake timed out");
        return false;
    }
    while (true) {
        switch (c.state) {
        case HandshakeState::ReadGreeting: {
            if (!receive(c)) return false;
            bool accepted = false;
            uint8_t version = 0;
            const auto parse = socks5::readGreeting(c.inBuf, c.outBuf, accepted, version);
            if (parse == socks5::Parse::NeedMore) return true;
            if (parse == socks5::Parse::Refused) {
                spdlog::warn("DynamicForward: unsupported SOCKS version {}", version);
                return false;
            }
            if (!accepted) {
                spdlog::warn("DynamicForward: client offered no acceptable auth method");
                // Only marks the client for closing: SendMethod still delivers the 05 ff answer
                // and then sees the non-zero code. queueReply overwrites the value for clients
                // that get further.
                c.replyCode = 1;
            }
            c.state = HandshakeState::SendMethod;
            break;
        }
        case HandshakeState::SendMethod:
            if (!sendOut(c)) return false;
            if (!c.outBuf.empty()) return true;
            if (c.replyCode != 0) return false;
            c.state = HandshakeState::ReadRequest;
            break;
        case HandshakeState::ReadRequest: {
            if (!receive(c)) return false;
            // Starts afresh on each attempt, since an incomplete request stays in inBuf and is
            // parsed again from its first byte.
            socks5::Request request;
            const auto parse = socks5::readRequest(c.inBuf, request);
            if (parse == socks5::Parse::NeedMore) return true;
            if (parse == socks5::Parse::Refused) {
                if (request.replyCode == 7)
                    spdlog::warn("DynamicForward: unsupported SOCKS command {}", request.command);
                else if (request.replyCode == 8)
                    spdlog::warn("DynamicForward: unsupported SOCKS address type {}", request.addressType);
                else if (request.replyCode == 4)
                    spdlog::warn("DynamicForward: refused a request without a usable destination (port {})",
                                 request.port);
                queueReply(c, request.replyCode);
                break;
            }
            // Payload sent right behind the request reaches the destination once the channel is open.
            c.connection.toChannel += c.inBuf;
            // From here until the client is Established nothing reads its socket, so later payload
            // queues in the kernel and pump appends it after the early bytes, in order.
            c.inBuf.clear();
            c.targetHost = std::move(request.host);
            c.targetPort = request.port;
            c.state = HandshakeState::OpenChannel;
            break;
        }
        case HandshakeState::OpenChannel: {
            bool waiting = false;
            openChannel(c, waiting);
            // When not waiting, a reply is queued and the state is SendReply, so the loop tries to
            // send it straight away.
            if (waiting) return true;
            break;
        }
        case HandshakeState::SendReply:
            if (!sendOut(c)) return false;
            if (!c.outBuf.empty()) return true;
            // A refused client is dropped only after its reply has left outBuf completely, so it
            // learns the reason.
            if (c.replyCode != 0) return false;
            c.state = HandshakeState::Established;
            return true;
        case HandshakeState::Established:
            return true;
        }
    }
}

void DynamicForward::step(LIBSSH2_SESSION*) {
    if (stopped_) return;
    // Other code only raises the flag; the sockets and channels are torn down here, on the thread
    // that uses them.
    if (context_->stopRequested.load()) {
        shutdown();
        return;
    }
    if (listenSocket_ != INVALID_SOCKET) acceptClients();
    // Clients go before connections, so one that becomes Established is pumped in this same step
    // and its early payload does not wait for another wake-up.
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (!advance(*it)) {
            it->connection.close(closedChannels_, opener_);
            it = clients_.erase(it);
        } else if (it->state == HandshakeState::Established) {
            // The move takes the socket and channel out of the client, so erasing it closes
            // neither.
            connections_.push_back(std::move(it->connection));
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->pump(*context_)) {
            ++it;
            continue;
        }
        it->close(closedChannels_, opener_);
        it = connections_.erase(it);
    }
    // Both loops add to this list, so it is handled after them.
    freeClosedChannels(closedChannels_);
    context_->activeConnections.store(static_cast<int32_t>(clients_.size() + connections_.size()));
}

void DynamicForward::addPollEntries(std::vector<sshsock::PollEntry>& entries, bool& timed) const {
    if (stopped_) return;
    // At the cap the listener is left out, or a waiting client would keep waking the thread. Such
    // a client is turned away or taken in by the next step that runs for another reason.
    if (listenSocket_ != INVALID_SOCKET && clients_.size() + connections_.size() < kMaxConnections)
        entries.push_back(sshsock::PollEntry{listenSocket_, sshsock::kReadable, 0});
    // Clients in their handshake have a deadline of their own.
    if (!clients_.empty()) timed = true;
    for (const auto& c : clients_) {
        short events = 0;
        switch (c.state) {
        case HandshakeState::ReadGreeting:
        case HandshakeState::ReadRequest: events = sshsock::kReadable; break;
        case HandshakeState::SendMethod:
        // An empty outBuf asks for nothing, because a socket is nearly always writable and would
        // end each poll at once.
        case HandshakeState::SendReply: events = c.outBuf.empty() ? 0 : sshsock::kWritable; break;
        // A client waiting for its channel depends on the session rather than its own socket;
        // wantsSessionData covers it.
        case HandshakeState::OpenChannel:
        case HandshakeState::Established: break;
        }
        if (events != 0) entries.push_back(sshsock::PollEntry{c.connection.socket, events, 0});
    }
    for (const auto& c : connections_) c.addPollEntry(entries);
}

bool DynamicForward::libraryHoldsWork(bool sessionBlockedOutbound) const {
    if (stopped_) return false;
    for (const auto& c : connections_)
        if (c.libraryHoldsWork(sessionBlockedOutbound)) return true;
    return false;
}

// A pending channel open is answered over the SSH session, so a single client in that state is
// enough to need session data.
bool DynamicForward::wantsSessionData() const {
    if (stopped_) return false;
    if (std::any_of(clients_.begin(), clients_.end(),
                    [](const Client& c) { return c.state == HandshakeState::OpenChannel; }))
        return true;
    return std::any_of(connections_.begin(), connections_.end(),
                       [](const ForwardConnection& c) { return c.wantsSessionData(); });
}

void DynamicForward::shutdown() {
    if (stopped_) return;
    sshsock::closeSocket(listenSocket_);
    listenSocket_ = INVALID_SOCKET;
    // Connections are closed before the drain below so that their channels are in closedChannels_
    // when it runs; opens still pending are abandoned through the opener.
    for (auto& c : clients_) c.connection.close(closedChannels_, opener_);
    clients_.clear();
    for (auto& c : connections_) c.close(closedChannels_, opener_);
    connections_.clear();
    if (size_t left = drainClosedChannels(closedChannels_, sessionSocket_))
        spdlog::warn("DynamicForward: {} channel(s) not cleanly freed at shutdown", left);
    context_->status.store(ForwardStatus::Stopped);
    context_->activeConnections.store(0);
    // Set after the status and the count, so code that sees finished finds both already final.
    context_->finished.store(true);
    stopped_ = true;
}

} // namespace ovrin
