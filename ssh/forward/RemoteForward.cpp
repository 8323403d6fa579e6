/*
 * Asks the SSH server to listen on its side and relays each connection it passes back to a local
 * target socket. start() makes the request; if the answer is not there yet, step() repeats it
 * until it is. From then on each step takes new channels, starts a connect for each, pumps all
 * connections and closes those that are done. The channel exists from the beginning here and the
 * local connect is what must be waited for, the reverse of a local forward.
 */
#include "ssh/forward/RemoteForward.h"

#include "app/platform/LogEscape.h"
#include "ssh/forward/ForwardSocket.h"

#include <libssh2.h>
#include <algorithm>
#include <spdlog/spdlog.h>

namespace ovrin {

using Clock = std::chrono::steady_clock;

RemoteForward::RemoteForward(std::shared_ptr<ForwardContext> context, SOCKET sessionSocket)
    : context_(std::move(context)), sessionSocket_(sessionSocket) {}

bool RemoteForward::start(LIBSSH2_SESSION* session) {
    ForwardContext& c = *context_;
    if (!session) {
        c.fail("Could not request remote listener on port " + std::to_string(c.listenPort) + " \u2014 no session");
        return false;
    }
    session_ = session;
    // True can also mean that the answer is still pending; the status becomes Listening only once
    // tryListen has the listener.
    return tryListen() != Listen::Failed;
}

RemoteForward::Listen RemoteForward::tryListen() {
    ForwardContext& c = *context_;
    const std::string port = std::to_string(c.listenPort);
    const bool anyAddress = c.listenHost.empty() || c.listenHost == "*" || c.listenHost == "0.0.0.0";
    // A null host asks libssh2 for a listener on all of the server's addresses.
    const char* host = anyAddress ? nullptr : c.listenHost.c_str();
    int boundPort = 0;
    listener_ = libssh2_channel_forward_listen_ex(session_, host, c.listenPort, &boundPort, 16);
    // Null with EAGAIN is not a refusal: the request is under way and the same call must be
    // repeated with the same arguments. That holds because listenHost and listenPort do not change
    // after the context is shared.
    if (!listener_ && libssh2_session_last_errno(session_) == LIBSSH2_ERROR_EAGAIN) {
        listenPending_ = true;
        return Listen::Pending;
    }
    const bool wasPending = std::exchange(listenPending_, false);
    // True only when the answer came on a later call. If start() gets EAGAIN and the next step
    // gets the listener, this is set; an answer within start() leaves it false, as the return
    // value already tells the outcome.
    statusChanged_ = wasPending;
    if (!listener_) {
        char* msg = nullptr;
        int len = 0;
        // With the last argument 0 the message stays in libssh2's own memory, so it is copied
        // before another call can replace it.
        libssh2_session_last_error(session_, &msg, &len, 0);
        const std::string text =
            msg && len > 0 ? std::string(msg, static_cast<size_t>(len)) : std::string("forward listen failed");
        spdlog::warn("RemoteForward: forward_listen({}:{}) failed: {}", escapeForLog(c.listenHost), c.listenPort,
                     escapeForLog(text));
        // A refusal that arrives after a stop is logged but not shown to the user as a failure.
        if (!c.stopRequested.load()) c.fail("Could not request remote listener on port " + port + " \u2014 " + text);
        return Listen::Failed;
    }
    c.status.store(ForwardStatus::Listening);
    // When listenPort is 0 the server picks the port, and boundPort carries its choice into the
    // log.
    spdlog::info("RemoteForward: remote listener up on {}:{} -> local {}:{}",
                 escapeForLog(c.listenHost.empty() ? "*" : c.listenHost), boundPort, escapeForLog(c.targetHost),
                 c.targetPort);
    return Listen::Done;
}

void RemoteForward::acceptChannels() {
    const ForwardContext& c = *context_;
    // At the cap, further channels are left with libssh2 until a connection ends, rather than
    // being rejected.
    while (connections_.size() < kMaxConnections) {
        LIBSSH2_CHANNEL* channel = libssh2_channel_forward_accept(listener_);
        if (!channel) return;
        libssh2_channel_set_blocking(channel, 0);
        // Only the main data stream is relayed. Extended data is dropped, since unread it would
        // use up the channel's receive window.
        libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
        uint32_t address = 0;
        if (!fwdsock::resolveIpv4(c.targetHost, address)) {
            spdlog::warn("RemoteForward: could not resolve {}:{}", escapeForLog(c.targetHost), c.targetPort);
            // No ForwardConnection owns the channel yet, so it has to be handed over for closing
            // here or it would leak.
            closeWithoutWaiting(channel, closedChannels_);
            continue;
        }
        SOCKET s = fwdsock::startConnect(address, c.targetPort);
        if (s == INVALID_SOCKET) {
            spdlog::warn("RemoteForward: connect to {}:{} failed", escapeForLog(c.targetHost), c.targetPort);
            closeWithoutWaiting(channel, closedChannels_);
            continue;
        }
        ForwardConnection fc;
        fc.socket = s;
        fc.channel = channel;
        // The connect may still be under way, so the connection starts in this state and has ten
        // seconds from now to get through.
        fc.connecting = true;
        fc.connectDeadline = Clock::now() + std::chrono::seconds(10);
        connections_.push_back(std::move(fc));
        spdlog::debug("RemoteForward: accepted remote -> local {}:{}", escapeForLog(c.targetHost), c.targetPort);
    }
}

void RemoteForward::step() {
    if (stopped_) return;
    // Followed to its answer even when stopped meanwhile: libssh2 would hand it to the session's next request.
    if (listenPending_) {
        const Listen result = tryListen();
        // No stop is looked at until the answer is here. A listener granted after a stop request
        // then falls through to the check below, where shutdown() cancels it.
        if (result == Listen::Pending) return;
        if (result == Listen::Failed) {
            // Without a stop request shutdown() is skipped, so the status stays Failed instead of
            // turning into Stopped; finished must therefore be set here.
            context_->finished.store(true);
            if (context_->stopRequested.load()) shutdown();
            stopped_ = true;
            return;
        }
    }
    if (context_->stopRequested.load()) {
        shutdown();
        return;
    }
    if (listener_) acceptChannels();
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->pump(*context_)) {
            ++it;
            continue;
        }
        // There is no opener to pass: these channels were opened by the server, so no open can be
        // pending.
        it->close(closedChannels_, nullptr);
        it = connections_.erase(it);
    }
    freeClosedChannels(closedChannels_);
    context_->activeConnections.store(static_cast<int32_t>(connections_.size()));
}

// Takes waiting channels outside a step and starts their connects; no data moves until the next
// step pumps them.
void RemoteForward::acceptPending() {
    if (!stopped_ && listener_) acceptChannels();
}

void RemoteForward::addPollEntries(std::vector<sshsock::PollEntry>& entries, bool& timed) const {
    if (stopped_) return;
    // The remote listener has no local socket to watch. Its connections arrive on the session,
    // which wantsSessionData asks for.
    for (const auto& c : connections_) {
        c.addPollEntry(entries);
        // A connect can run into its deadline without its socket ever turning ready, so the wait
        // must be bounded.
        if (c.connecting) timed = true;
    }
}

bool RemoteForward::libraryHoldsWork(bool sessionBlockedOutbound) const {
    if (stopped_) return false;
    for (const auto& c : connections_)
        if (c.libraryHoldsWork(sessionBlockedOutbound)) return true;
    return false;
}

bool RemoteForward::wantsSessionData() const {
    if (stopped_) return false;
    if (listener_ || listenPending_) return true;  // the answer, then the connections, come on the session
    return std::any_of(connections_.begin(), connections_.end(),
                       [](const ForwardConnection& c) { return c.wantsSessionData(); });
}

void RemoteForward::shutdown() {
    if (stopped_) return;
    listenPending_ = false;  // the session is going away with the transport, or the answer came
    if (listener_) {
        // Cancelling needs an exchange with the server, so it is retried while libssh2 reports
        // EAGAIN, for at most 50 waits of 4 ms, about 200 ms in total. The listener is given up
        // after that even without an answer.
        for (int attempt = 0; attempt < 50 && libssh2_channel_forward_cancel(listener_) == LIBSSH2_ERROR_EAGAIN;
             ++attempt)
            fwdsock::waitSessionSocket(sessionSocket_, 4);
        listener_ = nullptr;
    }
    // Queues the open channels in closedChannels_, so this must come before the drain below.
    for (auto& c : connections_) c.close(closedChannels_, nullptr);
    connections_.clear();
    if (size_t left = drainClosedChannels(closedChannels_, sessionSocket_))
        spdlog::warn("RemoteForward: {} channel(s) not cleanly freed at shutdown", left);
    context_->status.store(ForwardStatus::Stopped);
    context_->activeConnections.store(0);
    context_->finished.store(true);
    stopped_ = true;
}

} // namespace ovrin
