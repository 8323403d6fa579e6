#include "ssh/SshTransport.h"

#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "app/platform/Metrics.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <libssh2.h>
#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

SshTransport::SshTransport(SshSession* session, SshChannel* shell, SOCKET socket)
    : session_(session), shell_(shell), socket_(socket) {
    if (session_ && session_->rawSession())
        opener_ = std::make_unique<ChannelOpener>(session_->rawSession(), [this](LIBSSH2_CHANNEL* ch) {
            closeWithoutWaiting(ch, closedChannels_);
        });
}

SshTransport::SshTransport(SshSession* session, SshChannel* shell)
    : SshTransport(session, shell, session ? session->socket() : INVALID_SOCKET) {}

SshTransport::~SshTransport() { stop(); }

void SshTransport::start() {
    stopRequested_ = false;
    abandonInFlight_ = false;
    disconnected_ = false;
    exitedCleanly_ = false;
    disconnectReason_.clear();
    {
        std::lock_guard lock(execMutex_);
        loopEnded_ = false;
    }
    {
        std::lock_guard lock(streamMutex_);
        streamsEnded_ = false;
    }
    {
        std::lock_guard lock(forwardMutex_);
        forwardsEnded_ = false;
    }
    thread_ = startGuardedThread([this] { networkLoop(); });
    spdlog::info("SshTransport: network thread started");
}

void SshTransport::stop(InFlight inFlight) {
    if (inFlight == InFlight::Abandon) abandonInFlight_ = true;
    stopRequested_ = true;
    wakeup_->notify();
    if (thread_.joinable()) {
        thread_.join();
        spdlog::info("SshTransport: network thread stopped");
    }
    // Also when the thread never ran: nothing queued may wait for it.
    refuseFurtherRequests();
    shutdownForwards();
    releaseClosedChannels();
}

std::string SshTransport::endedText() const {
    if (!stopRequested_.load() && disconnected_.load(std::memory_order_acquire) && !disconnectReason_.empty())
        return "Connection lost: " + disconnectReason_;
    return "Transport stopped";
}

void SshTransport::refuseFurtherRequests() {
    const std::string text = endedText();
    std::deque<ExecRequest> unserved;
    {
        std::lock_guard lock(execMutex_);
        loopEnded_ = true;
        unserved.swap(execQueue_);
    }
    // Outside the lock: a completion posts into its caller's mailbox and may queue another request.
    for (auto& request : unserved) {
        ExecResult r;
        r.error = text;
        if (request.done) request.done(std::move(r));
    }
    std::vector<std::shared_ptr<SshStreamContext>> pending;
    {
        std::lock_guard lock(streamMutex_);
        streamsEnded_ = true;
        pending.swap(pendingStreams_);
    }
    for (auto& c : pending) finishStream(*c, "transport shut down before stream opened");
}

size_t SshTransport::send(const char* data, size_t length) {
    if (length == 0) return 0;
    size_t accepted = 0;
    // Bytes go to the ring only while nothing waits behind it, so they leave in the order they were sent.
    if (overflowBytes_.load(std::memory_order_acquire) == 0) accepted = outbound_.write(data, length);
    if (accepted < length) {
        std::lock_guard lock(overflowMutex_);
        overflow_.append(data + accepted, length - accepted);
        overflowBytes_.fetch_add(length - accepted, std::memory_order_release);
    }
    wakeup_->notify();
    return length;
}

size_t SshTransport::readInbound(char* dst, size_t length) {
    const size_t n = inbound_.read(dst, length);
    // The network thread stopped reading the shell because the ring was full. Wake it once half the ring is
    // free again rather than for every few bytes taken.
    if (n > 0 && inbound_.freeSpace() >= SpscByteRing::kCapacity / 2 && inboundBlocked_.exchange(false))
        wakeup_->notify();
    return n;
}

void SshTransport::requestResize(int columns, int rows) {
    const uint64_t packed = (static_cast<uint64_t>(static_cast<uint32_t>(columns)) << 32) |
                            static_cast<uint32_t>(rows);
    pendingResize_.store(packed);
    resizeRequestedAt_.store(nowNs());
    wakeup_->notify();
}

SessionAlgorithms SshTransport::sessionAlgorithms() {
    if (algorithmsCached_) return {kex_, hostKey_, cipher_, mac_};
    LIBSSH2_SESSION* s = session_ ? session_->rawSession() : nullptr;
    if (!s) return {};
    auto method = [s](int type) {
        const char* m = libssh2_session_methods(s, type);
        return m ? std::string(m) : std::string();
    };
    kex_ = method(LIBSSH2_METHOD_KEX);
    hostKey_ = method(LIBSSH2_METHOD_HOSTKEY);
    cipher_ = method(LIBSSH2_METHOD_CRYPT_CS);
    mac_ = method(LIBSSH2_METHOD_MAC_CS);
    algorithmsCached_ = true;
    return {kex_, hostKey_, cipher_, mac_};
}

bool SshTransport::outboundPending() const {
    return outbound_.size() > 0 || overflowBytes_.load(std::memory_order_acquire) > 0;
}

int SshTransport::pollTimeoutMs(int keepAliveSeconds, bool forwardsTimed) {
    return commandWaitMs(loopWaitMs(keepAliveSeconds, forwardsTimed));
}

int SshTransport::loopWaitMs(int keepAliveSeconds, bool forwardsTimed) {
    if (!wakeup_->isValid() || outboundPending()) return 2;
    if (!execRun_ && !stopRequested_.load()) {
        std::lock_guard lock(execMutex_);
        if (!execQueue_.empty()) return 2;
    }
    {
        std::lock_guard lock(streamMutex_);
        if (!pendingStreams_.empty()) return 2;
    }
    if (forwardsQueued()) return 2;
    if (opener_ && !opener_->idle()) return 2;
    if (forwardsHoldWork() || sessionChannelsHoldWork()) return 0;
    if (!deferredRemote_.empty() && !remoteListenPending()) return 0;
    if (pendingResize_.load() != 0) return 25;
    // Forwards wait on their own sockets; only their deadlines (a connect, a handshake) want a bounded wait.
    const int longest = keepAliveSeconds > 0 ? std::min(keepAliveSeconds * 1000, 5000) : 5000;
    return forwardsTimed ? std::min(longest, 1000) : longest;
}

bool SshTransport::sessionChannelsHoldWork() const {
    const auto queued = [](LIBSSH2_CHANNEL* channel) {
        unsigned long bytes = 0;
        libssh2_channel_window_read_ex(channel, &bytes, nullptr);
        return bytes > 0 || libssh2_channel_eof(channel);
    };
    if (shell_ && shell_->raw() && inbound_.freeSpace() > 0 && queued(shell_->raw())) return true;
    return std::any_of(activeStreams_.begin(), activeStreams_.end(),
                       [&](const auto& c) { return c->channel && queued(c->channel); });
}

void SshTransport::networkLoop() {
    sshsock::nameThisThread("ovrin:ssh-net");
    wakeupsCounter_ = Metrics::instance().counter("ssh.net.wakeups");
    LIBSSH2_SESSION* s = session_ ? session_->rawSession() : nullptr;
    // No reply asked: libssh2 keeps the server's answers to keep-alives queued, and the next global request (a
    // remote forward's listen) would take the first of them, a refusal, for its own answer.
    if (s) libssh2_keepalive_config(s, 0, 15);
    while (!stopRequested_.load() || finishingExec()) {
        wakeupsCounter_->fetch_add(1, std::memory_order_relaxed);
        int keepAlive = 0;
        // libssh2 (1.10, and 1.11.1 still) keeps a keep-alive that went out only in part pending, tied to a buffer
        // of its own stack frame; every later send then answers "would block" for good, which wedges the session.
        // So one is sent only when the connection is idle on our side: nothing queued, and the socket's send queue
        // empty.
        if (s && !outboundPending() && !(libssh2_session_block_directions(s) & LIBSSH2_SESSION_BLOCK_OUTBOUND) &&
            sshsock::unsentBytes(socket_) == 0)
            libssh2_keepalive_send(s, &keepAlive);

        // Whatever libssh2 calls follow below read the session socket and may queue a connection of a remote
        // forward; taking those last means the wait below sees every socket that has work.
        acceptRemoteForwards();
        std::vector<sshsock::PollEntry>& entries = pollEntries_;
        entries.assign(2, sshsock::PollEntry{});
        size_t count = 1;
        entries[0].fd = socket_;
        // With the inbound ring full nobody would read the socket, so it is not watched (the drain wakes us).
        // Watched only while something here would read it: with nobody reading, readable data would end every
        // wait at once (a transport without a shell, or whose forwards' clients are slow to take their data).
        if ((shell_ && inbound_.freeSpace() > 0) || !activeStreams_.empty() || !openingStreams_.empty() || execRun_ ||
            forwardsWantSessionData())
            entries[0].events |= sshsock::kReadable;
        if ((outboundPending() && !writeBlockedOnWindow_) ||
            (s && (libssh2_session_block_directions(s) & LIBSSH2_SESSION_BLOCK_OUTBOUND)))
            entries[0].events |= sshsock::kWritable;
        if (wakeup_->isValid()) entries[count++] = sshsock::PollEntry{wakeup_->readEnd, sshsock::kReadable, 0};
        entries.resize(count);
        bool forwardsTimed = false;
        addForwardPollEntries(entries, forwardsTimed);

        if (sshsock::poll(entries.data(), entries.size(), pollTimeoutMs(keepAlive, forwardsTimed)) < 0) {
            const std::string error = sshsock::errorText(sshsock::lastError());
            spdlog::error("SshTransport: poll() error: {}", error);
            markLost("waiting on the connection failed: " + error);
            break;
        }
        if (count > 1 && entries[1].readable()) wakeup_->drain();

        bool shellFailed = !pumpShell();
        if (entries[0].failed() || shellFailed) {
            spdlog::info("SshTransport: socket error/hangup detected");
            spdlog::warn("SshTransport: connection lost (poll events {}, shell read failed {}: {})", entries[0].revents,
                         shellFailed, escapeForLog(libraryReason()));
            markLost(shellFailed ? libraryReason() : "the connection was closed or reset");
            break;
        }
        flushOutbound();
        applyResize();
        serveExec();
        openPendingStreams();
        pumpStreams();
        startPendingForwards();
        stepForwards();
        // Any libssh2 call above may have pulled shell data off the socket into libssh2's queue, where no poll
        // would see it: read it now rather than after the next time-out.
        if (!pumpShell()) {
            spdlog::info("SshTransport: socket error/hangup detected");
            spdlog::warn("SshTransport: connection lost: {}", escapeForLog(libraryReason()));
            markLost(libraryReason());
            break;
        }
        // Likewise for open streams: the thread now sleeps on the socket, not on a short timer, so stream data
        // left in libssh2's queue would wait for the next keep-alive. (What the reads after these leave queued for
        // the shell, a stream or the command ends the next wait at once: see sessionChannelsHoldWork and
        // commandWaitMs.)
        pumpStreams();
        freeClosedChannels(closedChannels_);
        if (shell_ && shell_->eof()) {
            spdlog::info("SshTransport: channel EOF detected (clean exit)");
            exitedCleanly_ = true;
            disconnected_ = true;
            break;
        }
    }
    shutdownStreams();
    shutdownForwards();
    // A command still running ends here, whatever ended the loop; its channel is closed without waiting.
    if (execRun_) {
        execRun_->abandon(endedText(), opener_.get(), closedChannels_);
        deliverExec();
    }
    releaseClosedChannels();
    refuseFurtherRequests();
    // An idle owner sleeps until a wake: without this one it would notice the end only at its next event.
    if (disconnected_.load() && wakeHook_) wakeHook_(Wake::InboundData);
}

void SshTransport::releaseClosedChannels() {
    if (size_t left = drainClosedChannels(closedChannels_, socket_))
        spdlog::warn("SshTransport: {} channel(s) not cleanly freed at shutdown", left);
}

std::string SshTransport::disconnectReason() const {
    return disconnected_.load(std::memory_order_acquire) ? disconnectReason_ : std::string();
}

void SshTransport::markLost(const std::string& reason) {
    disconnectReason_ = reason;
    disconnected_.store(true, std::memory_order_release);
}

std::string SshTransport::libraryReason() const {
    LIBSSH2_SESSION* s = session_ ? session_->rawSession() : nullptr;
    if (!s) return "no session";
    const int code = libssh2_session_last_errno(s);
    // The library's own text names the step ("transport read"); the code says what went wrong in it.
    const char* meaning = nullptr;
    switch (code) {
    case LIBSSH2_ERROR_SOCKET_RECV: meaning = "the connection was closed or could not be read"; break;
    case LIBSSH2_ERROR_SOCKET_DISCONNECT: meaning = "the server closed the connection"; break;
    case LIBSSH2_ERROR_SOCKET_SEND: meaning = "the connection could not be written"; break;
    case LIBSSH2_ERROR_SOCKET_TIMEOUT: meaning = "the connection timed out"; break;
    case LIBSSH2_ERROR_OUT_OF_BOUNDARY: meaning = "a packet was larger than the library accepts"; break;
    case LIBSSH2_ERROR_INVALID_MAC:
    case LIBSSH2_ERROR_MAC_FAILURE: meaning = "a packet failed its integrity check"; break;
    case LIBSSH2_ERROR_DECRYPT: meaning = "a packet could not be decrypted"; break;
    default: break;
    }
    return session_->lastError() + (meaning ? std::string(": ") + meaning : std::string()) + " (libssh2 error " +
           std::to_string(code) + ")";
}

// Reads the shell into the inbound ring, never more than the ring can take: what does not fit stays with
// libssh2, whose unread window then makes the server wait. Returns false when the channel failed.
bool SshTransport::pumpShell() {
    if (!shell_) return true;
    bool readAny = false;
    bool ok = true;
    char buf[kChunk];
    while (true) {
        size_t room = inbound_.freeSpace();
        if (room == 0) {
            inboundBlocked_.store(true);
            // The reader may have drained between the two looks; then go on reading.
            if (inbound_.freeSpace() == 0) break;
            continue;
        }
        ssize_t n = shell_->read(buf, std::min(room, kChunk));
        if (n < 0) {
            ok = shell_->eof();
            break;
        }
        if (n == 0) break;
        inbound_.write(buf, static_cast<size_t>(n));
        readAny = true;
    }
    if (readAny && wakeHook_) wakeHook_(Wake::InboundData);
    return ok;
}

bool SshTransport::writeShell(const char* data, size_t length, size_t& accepted) {
    accepted = 0;
    while (accepted < length) {
        ssize_t w = shell_->write(data + accepted, length - accepted);
        if (w == 0) {
            LIBSSH2_SESSION* s = session_ ? session_->rawSession() : nullptr;
            // Blocked on the channel's window rather than the socket: POLLOUT would fire at once, endlessly.
            writeBlockedOnWindow_ = s && !(libssh2_session_block_directions(s) & LIBSSH2_SESSION_BLOCK_OUTBOUND);
            return true;
        }
        if (w < 0) {
            spdlog::error("SshTransport: channel write error");
            accepted = length;
            return false;
        }
        accepted += static_cast<size_t>(w);
    }
    return true;
}

void SshTransport::flushOutbound() {
    writeBlockedOnWindow_ = false;
    if (!shell_) return;
    char buf[kChunk];
    while (true) {
        size_t n = 0;
        const bool fromRing = outbound_.size() > 0;
        if (fromRing) {
            n = outbound_.peek(buf, sizeof buf);
        } else if (overflowBytes_.load(std::memory_order_acquire) > 0) {
            std::lock_guard lock(overflowMutex_);
            n = std::min(overflow_.size(), sizeof buf);
            std::memcpy(buf, overflow_.data(), n);
        }
        if (n == 0) return;
        size_t accepted = 0;
        const bool ok = writeShell(buf, n, accepted);
        if (fromRing) {
            outbound_.consume(accepted);
        } else if (accepted > 0) {
            std::lock_guard lock(overflowMutex_);
            overflow_.erase(0, accepted);
            overflowBytes_.fetch_sub(accepted, std::memory_order_release);
        }
        if (!ok || accepted < n) return;
    }
}

void SshTransport::applyResize() {
    const uint64_t pending = pendingResize_.load();
    if (pending == 0 || !shell_) return;
    if (nowNs() - resizeRequestedAt_.load() < 100'000'000) return;
    const uint64_t taken = pendingResize_.exchange(0);
    if (taken == 0) return;
    const int columns = static_cast<int>(taken >> 32);
    const int rows = static_cast<int>(taken & 0xffffffffu);
    if (!shell_->resizePty(columns, rows)) {
        uint64_t expected = 0;
        if (pendingResize_.compare_exchange_strong(expected, taken)) resizeRequestedAt_.store(nowNs());
    }
}

} // namespace ovrin
