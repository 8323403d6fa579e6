// One-shot and streaming commands of SshTransport, served on its network thread.
#include "ssh/SshTransport.h"

#include "app/platform/LogEscape.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"

#include <chrono>
#include <libssh2.h>
#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

using Clock = std::chrono::steady_clock;

bool pastLimit(Clock::time_point start, int limitMs) {
    return Clock::now() - start > std::chrono::milliseconds(limitMs);
}

constexpr const char* kStoppedText = "Transport stopped";

} // namespace

std::future<ExecResult> SshTransport::exec(const std::string& command, int timeoutMs) {
    auto promise = std::make_shared<std::promise<ExecResult>>();
    auto future = promise->get_future();
    exec(command, timeoutMs, [promise](ExecResult result) { promise->set_value(std::move(result)); });
    return future;
}

void SshTransport::exec(const std::string& command, int timeoutMs, ExecDone done) {
    ExecRequest request;
    request.command = command;
    request.timeoutMs = timeoutMs;
    request.done = std::move(done);
    {
        std::lock_guard lock(execMutex_);
        if (!loopEnded_) {
            execQueue_.push_back(std::move(request));
            request.done = nullptr;
        }
    }
    if (request.done) {
        // Nobody would ever serve it.
        ExecResult r;
        r.error = endedText();
        request.done(std::move(r));
        return;
    }
    wakeup_->notify();
}

std::shared_ptr<StreamHandle> SshTransport::openStream(const std::string& command) {
    std::shared_ptr<SshStreamContext> context;
    {
        std::lock_guard lock(streamMutex_);
        if (streamsEnded_) return nullptr;
        const int inUse = activeStreamCount_.load() + openingStreams_ + static_cast<int>(pendingStreams_.size());
        if (inUse >= maxStreams_) {
            spdlog::warn("SshTransport: stream channel pool full ({} >= max {})", inUse, maxStreams_);
            return nullptr;
        }
        context = std::make_shared<SshStreamContext>(command);
        context->wakeTransport = [this] { wakeup_->notify(); };
        pendingStreams_.push_back(context);
    }
    wakeup_->notify();
    return std::make_shared<StreamHandle>(context);
}

void SshTransport::waitSession(int timeoutMs) {
    LIBSSH2_SESSION* s = session_ ? session_->rawSession() : nullptr;
    sshsock::PollEntry p{socket_, 0, 0};
    const int dir = s ? libssh2_session_block_directions(s) : 0;
    if (dir & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= sshsock::kReadable;
    if (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= sshsock::kWritable;
    if (p.events == 0) p.events = sshsock::kReadable | sshsock::kWritable;
    sshsock::poll(&p, 1, timeoutMs);
}

void SshTransport::idleStep() {
    // Sleeps until the socket is ready for what libssh2 waits on, or another thread rings: a remote command that
    // takes a second costs a handful of wake-ups, not one every few milliseconds.
    LIBSSH2_SESSION* s = session_ ? session_->rawSession() : nullptr;
    const int dir = s ? libssh2_session_block_directions(s) : 0;
    sshsock::PollEntry entries[2];
    size_t count = 1;
    entries[0] = sshsock::PollEntry{socket_, 0, 0};
    if (dir & LIBSSH2_SESSION_BLOCK_INBOUND) entries[0].events |= sshsock::kReadable;
    if (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) entries[0].events |= sshsock::kWritable;
    if (entries[0].events == 0) entries[0].events = sshsock::kReadable | sshsock::kWritable;
    if (wakeup_->isValid()) entries[count++] = sshsock::PollEntry{wakeup_->readEnd, sshsock::kReadable, 0};
    sshsock::poll(entries, count, kIdleStepMaxWaitMs);
    if (count > 1 && entries[1].readable()) wakeup_->drain();
    pumpShell();
    if (opener_) opener_->drive();
}

std::string SshTransport::sessionErrorText() const {
    LIBSSH2_SESSION* s = session_ ? session_->rawSession() : nullptr;
    char* msg = nullptr;
    int len = 0;
    int code = s ? libssh2_session_last_error(s, &msg, &len, 0) : 0;
    std::string text = msg && len > 0 ? std::string(msg, static_cast<size_t>(len)) : std::string("(no message)");
    return text + " (errno=" + std::to_string(code) + ")";
}

// Bounded like every other close here: a server that never confirms costs at most 50 short waits.
void SshTransport::closeChannel(LIBSSH2_CHANNEL* channel) {
    if (!channel) return;
    for (int attempt = 0; attempt < 50; ++attempt) {
        int rc = libssh2_channel_close(channel);
        if (rc == 0) break;
        if (rc != LIBSSH2_ERROR_EAGAIN) {
            spdlog::warn("SshTransport: stream close error rc={}", rc);
            break;
        }
        sshsock::PollEntry p{socket_, sshsock::kReadable | sshsock::kWritable, 0};
        sshsock::poll(&p, 1, 4);
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (libssh2_channel_free(channel) != LIBSSH2_ERROR_EAGAIN) break;
        waitSession(4);
    }
}

void SshTransport::runExecRequest() {
    ExecRequest request;
    {
        std::lock_guard lock(execMutex_);
        if (execQueue_.empty()) return;
        request = std::move(execQueue_.front());
        execQueue_.pop_front();
    }
    ExecResult result = serveExec(request);
    if (request.done) request.done(std::move(result));
    if (wakeHook_) wakeHook_(Wake::ExecResult);
}

ExecResult SshTransport::serveExec(const ExecRequest& request) {
    ExecResult result;
    const auto t0 = Clock::now();
    const int limit = request.timeoutMs;
    if (!opener_) {
        result.error = "Failed to open exec channel";
        return result;
    }
    auto ticket = opener_->requestSession();
    opener_->drive();
    while (!ticket->done) {
        if (pastLimit(t0, limit) || abandonInFlight_.load()) {
            opener_->abandon(ticket);
            result.error = abandonInFlight_.load() ? kStoppedText : "Timeout opening exec channel";
            return result;
        }
        idleStep();
    }
    LIBSSH2_CHANNEL* ch = ticket->channel;
    if (!ch) {
        result.error = "Failed to open exec channel";
        return result;
    }
    while (true) {
        int rc = libssh2_channel_process_startup(ch, "exec", 4, request.command.c_str(),
                                                 static_cast<unsigned>(request.command.size()));
        if (rc == 0) break;
        if (rc != LIBSSH2_ERROR_EAGAIN || pastLimit(t0, limit) || abandonInFlight_.load()) {
            result.error = rc != LIBSSH2_ERROR_EAGAIN ? "Failed to exec command"
                           : abandonInFlight_.load()    ? kStoppedText
                                                      : "Timeout executing command";
            closeChannel(ch);
            return result;
        }
        idleStep();
    }
    std::string out, err;
    bool readFailed = false;
    char buf[kChunk];
    while (true) {
        if (pastLimit(t0, limit) || abandonInFlight_.load()) {
            result.error = abandonInFlight_.load() ? kStoppedText : "Timeout reading command output";
            result.output = std::move(out);
            closeChannel(ch);
            return result;
        }
        ssize_t n = libssh2_channel_read_ex(ch, 0, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        // Standard error is read on every pass: queued error output keeps libssh2 from reporting end of file,
        // so reading it only when standard output would block can spin until the time-out.
        ssize_t e = libssh2_channel_read_ex(ch, SSH_EXTENDED_DATA_STDERR, buf, sizeof buf);
        if (e > 0) {
            err.append(buf, static_cast<size_t>(e));
            continue;
        }
        if (libssh2_channel_eof(ch)) break;
        if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
            readFailed = true;
            break;
        }
        idleStep();
    }
    ssize_t e;
    while ((e = libssh2_channel_read_ex(ch, SSH_EXTENDED_DATA_STDERR, buf, sizeof buf)) > 0)
        err.append(buf, static_cast<size_t>(e));
    for (int attempt = 0; attempt < 50 && libssh2_channel_close(ch) == LIBSSH2_ERROR_EAGAIN; ++attempt)
        waitSession(10);
    result.exitCode = libssh2_channel_get_exit_status(ch);
    result.output = std::move(out);
    if (readFailed) {
        result.error = "Error reading command output";
        result.ok = false;
    } else {
        result.error = std::move(err);
        result.ok = result.exitCode == 0;
    }
    for (int attempt = 0; attempt < 50 && libssh2_channel_free(ch) == LIBSSH2_ERROR_EAGAIN; ++attempt)
        waitSession(10);
    return result;
}

void SshTransport::openPendingStreams() {
    std::vector<std::shared_ptr<SshStreamContext>> pending;
    {
        std::lock_guard lock(streamMutex_);
        pending.swap(pendingStreams_);
        // Still counted against the pool while they open, or a caller could slip a fourth one in meanwhile.
        openingStreams_ = static_cast<int>(pending.size());
    }
    for (auto& context : pending) {
        openStream(context);
        std::lock_guard lock(streamMutex_);
        --openingStreams_;
        activeStreamCount_.store(static_cast<int>(activeStreams_.size()));
    }
}

void SshTransport::openStream(const std::shared_ptr<SshStreamContext>& context) {
    auto fail = [&](const std::string& text, const char* what) {
        finishStream(*context, text);
        spdlog::warn("SshTransport: stream {} failed for '{}': {}", what, escapeForLog(context->command),
                     escapeForLog(text));
    };
    if (!opener_) {
        fail("Failed to open streaming channel: no session", "open");
        return;
    }
    const auto t0 = Clock::now();
    auto ticket = opener_->requestSession();
    opener_->drive();
    while (!ticket->done) {
        if (pastLimit(t0, 2000)) {
            opener_->abandon(ticket);
            fail("Failed to open streaming channel: timed out waiting for channel-open ack", "open");
            return;
        }
        idleStep();
    }
    if (!ticket->channel) {
        fail("Failed to open streaming channel: " + ticket->error, "open");
        return;
    }
    LIBSSH2_CHANNEL* ch = ticket->channel;
    const auto t1 = Clock::now();
    while (true) {
        int rc = libssh2_channel_process_startup(ch, "exec", 4, context->command.c_str(),
                                                 static_cast<unsigned>(context->command.size()));
        if (rc == 0) break;
        if (rc != LIBSSH2_ERROR_EAGAIN || pastLimit(t1, 2000)) {
            const std::string reason = rc == LIBSSH2_ERROR_EAGAIN ? "timed out waiting for exec ack" : sessionErrorText();
            closeChannel(ch);
            fail("Failed to exec streaming command: " + reason, "exec");
            return;
        }
        idleStep();
    }
    context->channel = ch;
    activeStreams_.push_back(context);
    spdlog::info("SshTransport: stream opened: '{}'", escapeForLog(context->command));
}

void SshTransport::finishStream(SshStreamContext& context, const std::string& error) {
    std::lock_guard lock(context.mutex);
    if (!error.empty() && context.error.empty()) context.error = error;
    context.wakeTransport = nullptr;
    context.finished.store(true, std::memory_order_release);
    if (context.listener) context.listener();
}

void SshTransport::endStream(SshStreamContext& context) {
    auto last = context.splitter.flush();
    if (!last.empty()) {
        std::lock_guard lock(context.mutex);
        for (auto& l : last) context.lines.push_back(std::move(l));
    }
    closeChannel(context.channel);
    context.channel = nullptr;
    finishStream(context, {});
}

void SshTransport::pumpStreams() {
    if (activeStreams_.empty()) return;
    const auto passTime = Clock::now();
    char buf[kChunk];
    for (auto it = activeStreams_.begin(); it != activeStreams_.end();) {
        SshStreamContext& c = **it;
        bool ended = false;
        if (c.closedByCaller.load(std::memory_order_acquire)) {
            endStream(c);
            spdlog::info("SshTransport: stream closed by caller");
            it = activeStreams_.erase(it);
            activeStreamCount_.store(static_cast<int>(activeStreams_.size()));
            continue;
        }
        for (int stream : {0, SSH_EXTENDED_DATA_STDERR}) {
            ssize_t n;
            while ((n = libssh2_channel_read_ex(c.channel, stream, buf, sizeof buf)) > 0) {
                auto lines = c.splitter.feed(buf, static_cast<size_t>(n));
                std::lock_guard lock(c.mutex);
                c.lastOutputAt = passTime;
                for (auto& l : lines) c.lines.push_back(std::move(l));
                if (!lines.empty() && c.listener) c.listener();
            }
            if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
                const bool isOut = stream == 0;
                {
                    std::lock_guard lock(c.mutex);
                    c.error = isOut ? "stream read error" : "stream stderr read error";
                }
                if (isOut)
                    spdlog::warn("SshTransport: stream read error rc={}", n);
                else
                    spdlog::warn("SshTransport: stream stderr read error rc={}", n);
                ended = true;
                break;
            }
        }
        if (!ended && libssh2_channel_eof(c.channel)) {
            spdlog::info("SshTransport: stream reached EOF");
            ended = true;
        }
        if (ended) {
            endStream(c);
            it = activeStreams_.erase(it);
            activeStreamCount_.store(static_cast<int>(activeStreams_.size()));
        } else {
            ++it;
        }
    }
}

void SshTransport::shutdownStreams() {
    std::vector<std::shared_ptr<SshStreamContext>> pending;
    {
        std::lock_guard lock(streamMutex_);
        pending.swap(pendingStreams_);
    }
    for (auto& c : pending) finishStream(*c, "transport shut down before stream opened");
    for (auto& c : activeStreams_) {
        closeChannel(c->channel);
        c->channel = nullptr;
        finishStream(*c, isDisconnected() ? endedText() : std::string());
    }
    activeStreams_.clear();
    activeStreamCount_.store(0);
}

} // namespace ovrin
