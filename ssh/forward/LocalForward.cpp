/*
 * Relays clients of a local listening socket to a target through SSH channels. After start() has
 * the listener up, each step() accepts the waiting clients, moves every connection on by one pass
 * and removes those that are done. A connection first waits for its channel from the shared opener
 * and only then carries data. Channels of removed connections go to closedChannels_, which is
 * worked off separately. Between steps the query methods tell the caller's loop which sockets to
 * watch and whether it may wait. A stop request is noticed at the start of a step and ends in
 * shutdown().
 */
#include "ssh/forward/LocalForward.h"

#include "app/platform/LogEscape.h"
#include "ssh/forward/ForwardSocket.h"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace ovrin {

// The owner learns the outcome from the context: a failing step leaves its text and the Failed
// status, success sets Listening. The caller owns the returned socket.
SOCKET startListener(ForwardContext& context, const char* logPrefix) {
    fwdsock::ListenFailure failure;
    int code = 0;
    SOCKET s = fwdsock::listen(context.listenHost, context.listenPort, failure, code);
    const std::string port = std::to_string(context.listenPort);
    switch (failure) {
    case fwdsock::ListenFailure::None:
        break;
    case fwdsock::ListenFailure::InvalidAddress:
        context.fail("Invalid bind address: " + context.listenHost);
        break;
    case fwdsock::ListenFailure::Socket:
        context.fail("Could not create listening socket");
        break;
    case fwdsock::ListenFailure::Bind: {
        const std::string text = socketErrorText(code);
        context.fail("Could not bind " + context.listenHost + ":" + port + " \u2014 " + text);
        spdlog::warn("{}: bind {}:{} failed: {}", logPrefix, escapeForLog(context.listenHost), context.listenPort,
                     escapeForLog(text));
        break;
    }
    case fwdsock::ListenFailure::Listen:
        context.fail("listen() failed on port " + port);
        break;
    }
    // The socket is valid exactly when failure is None, so Listening cannot overwrite a Failed
    // status set above.
    if (s != INVALID_SOCKET) context.status.store(ForwardStatus::Listening);
    return s;
}

LocalForward::LocalForward(std::shared_ptr<ForwardContext> context, SOCKET sessionSocket, ChannelOpener* opener)
    : context_(std::move(context)), sessionSocket_(sessionSocket), opener_(opener) {}

// Closes no channels: connections close just their sockets when destroyed, so shutdown() has to
// run first for the channels to be closed.
LocalForward::~LocalForward() { sshsock::closeSocket(listenSocket_); }

bool LocalForward::start() {
    listenSocket_ = startListener(*context_, "LocalForward");
    if (listenSocket_ == INVALID_SOCKET) return false;
    spdlog::info("LocalForward: listening on {}:{} -> {}:{}", escapeForLog(context_->listenHost), context_->listenPort,
                 escapeForLog(context_->targetHost), context_->targetPort);
    return true;
}

void LocalForward::acceptClients() {
    SOCKET s;
    while ((s = fwdsock::accept(listenSocket_)) != INVALID_SOCKET) {
        // A client over the cap is accepted and closed at once, so it sees the connection end
        // instead of hanging in the queue. With 64 connections held, the 65th client is turned
        // away this way.
        if (connections_.size() >= kMaxConnections) {
            spdlog::warn("LocalForward: connection cap ({}) reached on port {}, rejecting client", kMaxConnections,
                         context_->listenPort);
            sshsock::closeSocket(s);
            continue;
        }
        ForwardConnection c;
        c.socket = s;
        // The time runs from the accept, not from when the channel open is asked for.
        c.connectDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Growing the vector moves the connections, so no pointer or reference to one may be kept
        // across an accept.
        connections_.push_back(std::move(c));
        spdlog::debug("LocalForward: accepted client on port {}", context_->listenPort);
    }
}

// No byte is read from the client before its channel is open.
bool LocalForward::serve(ForwardConnection& c) {
    // False tells step() to close and remove the connection. Waiting keeps it for the next pass,
    // and a channel that has just opened goes straight on to its first pump below.
    if (!c.channel) {
        if (!opener_) return false;
        int code = 0;
        switch (c.openDirect(*opener_, context_->targetHost, context_->targetPort, code)) {
        case ForwardConnection::OpenResult::Waiting:
            return true;
        case ForwardConnection::OpenResult::TimedOut:
            spdlog::warn("LocalForward: timed out opening channel to {}:{}", escapeForLog(context_->targetHost),
                         context_->targetPort);
            return false;
        case ForwardConnection::OpenResult::Failed:
            spdlog::warn("LocalForward: direct-tcpip to {}:{} failed (error {})", escapeForLog(context_->targetHost),
                         context_->targetPort, code);
            return false;
        case ForwardConnection::OpenResult::Open:
            break;
        }
    }
    return c.pump(*context_);
}

void LocalForward::step(LIBSSH2_SESSION*) {
    if (stopped_) return;
    // Checked before accepting, so a stopped forward takes no further clients.
    if (context_->stopRequested.load()) {
        shutdown();
        return;
    }
    if (listenSocket_ != INVALID_SOCKET) acceptClients();
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (serve(*it)) {
            ++it;
            continue;
        }
        // close() must come before erase(): the destructor would close the socket but leave the
        // channel open.
        it->close(closedChannels_, opener_);
        it = connections_.erase(it);
    }
    freeClosedChannels(closedChannels_);
    context_->activeConnections.store(static_cast<int32_t>(connections_.size()));
}

void LocalForward::addPollEntries(std::vector<sshsock::PollEntry>& entries, bool& timed) const {
    if (stopped_) return;
    // At the cap the listener is left out, so a new client does not wake the loop; acceptClients
    // deals with it on a pass that runs for another reason.
    if (listenSocket_ != INVALID_SOCKET && connections_.size() < kMaxConnections)
        entries.push_back(sshsock::PollEntry{listenSocket_, sshsock::kReadable, 0});
    for (const auto& c : connections_) {
        c.addPollEntry(entries);
        // A channel open is answered on the session and its deadline passes silently, so no local
        // socket would wake the loop for either.
        if (!c.channel) timed = true;
    }
}

bool LocalForward::libraryHoldsWork(bool sessionBlockedOutbound) const {
    if (stopped_) return false;
    for (const auto& c : connections_)
        if (c.libraryHoldsWork(sessionBlockedOutbound)) return true;
    return false;
}

bool LocalForward::wantsSessionData() const {
    if (stopped_) return false;
    // With no connections this is false: an idle listener needs nothing from the session.
    return std::any_of(connections_.begin(), connections_.end(),
                       [](const ForwardConnection& c) { return c.wantsSessionData(); });
}

void LocalForward::shutdown() {
    if (stopped_) return;
    // The listener goes first so no client arrives while the connections are being closed.
    sshsock::closeSocket(listenSocket_);
    listenSocket_ = INVALID_SOCKET;
    for (auto& c : connections_) c.close(closedChannels_, opener_);
    connections_.clear();
    // Channels that could not be freed are logged and do not hold up the stop.
    if (size_t left = drainClosedChannels(closedChannels_, sessionSocket_))
        spdlog::warn("LocalForward: {} channel(s) not cleanly freed at shutdown", left);
    context_->status.store(ForwardStatus::Stopped);
    context_->activeConnections.store(0);
    // Set after the status and the count, so an owner who sees finished also sees Stopped and zero
    // connections.
    context_->finished.store(true);
    stopped_ = true;
}

} // namespace ovrin
