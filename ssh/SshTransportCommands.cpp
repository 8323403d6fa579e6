// One-shot and streaming commands of SshTransport, served on its network thread.
#include "ssh/SshTransport.h"

#include "app/platform/LogEscape.h"
#include "app/platform/Redact.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"

#include <algorithm>
#include <chrono>
#include <libssh2.h>
#include <spdlog/spdlog.h>
#include <utility>

namespace ovrin {

namespace {

using Clock = std::chrono::steady_clock;

// Reaches the caller through ExecRun::abandon when a running command is cut off by a stop.
constexpr const char* kStoppedText = "Transport stopped";

} // namespace

// Wraps the callback overload. The promise sits in a shared_ptr because a std::function must be
// copyable and a promise is move-only. If the loop has already ended, the callback runs inside
// this call and the future returned is ready, carrying the ended error.
std::future<ExecResult> SshTransport::exec(const std::string& command, int timeoutMs, ExecWake wake,
                                           size_t maxOutputBytes) {
    auto promise = std::make_shared<std::promise<ExecResult>>();
    auto future = promise->get_future();
    exec(command, timeoutMs, [promise](ExecResult result) { promise->set_value(std::move(result)); }, wake,
         maxOutputBytes);
    return future;
}

// Queues the command for serveExec. The callback normally runs on the network thread, from
// deliverExec, but on the calling thread when the loop has already ended.
void SshTransport::exec(const std::string& command, int timeoutMs, ExecDone done, ExecWake wake,
                        size_t maxOutputBytes) {
    ExecRequest request;
    request.maxOutputBytes = maxOutputBytes;
    request.command = command;
    request.timeoutMs = timeoutMs;
    request.done = std::move(done);
    request.wake = wake;
    {
        std::lock_guard lock(execMutex_);
        // Tested under the same lock as the push, so a request is either queued while the loop
        // still counts as running or answered below.
        if (!loopEnded_) {
            execQueue_.push_back(std::move(request));
            // A moved-from std::function has no guaranteed state, so it is emptied explicitly: a
            // done that is still set below means the request was not queued.
            request.done = nullptr;
        }
    }
    if (request.done) {
        // Nobody would ever serve it.
        ExecResult r;
        r.error = endedText();
        // Called after execMutex_ is released, so a callback that calls exec again does not
        // deadlock.
        request.done(std::move(r));
        return;
    }
    wakeup_->notify();
}

// Returns null when streams have ended or the pool is full. Otherwise the handle comes back before
// the channel is open, and a later failure to open shows up through its finished flag and error
// text.
std::shared_ptr<StreamHandle> SshTransport::openStream(const std::string& command) {
    std::shared_ptr<SshStreamContext> context;
    {
        std::lock_guard lock(streamMutex_);
        if (streamsEnded_) return nullptr;
        // A stream counts in whichever stage it has reached. With maxStreams_ at 3, one active,
        // one opening and one pending make 3, so the next request is refused.
        const int inUse = activeStreamCount_.load() + openingStreamCount_ + static_cast<int>(pendingStreams_.size());
        if (inUse >= maxStreams_) {
            spdlog::warn("SshTransport: stream channel pool full ({} >= max {})", inUse, maxStreams_);
            return nullptr;
        }
        context = std::make_shared<SshStreamContext>(command);
        // Captures the bare transport pointer. finishStream clears it under the context's mutex,
        // so a handle closed after that no longer reaches into the transport.
        context->wakeTransport = [this] { wakeup_->notify(); };
        pendingStreams_.push_back(context);
    }
    wakeup_->notify();
    return std::make_shared<StreamHandle>(context);
}

// Runs one command at a time: a new request leaves the queue only when execRun_ is empty, and each
// call moves the current run on by a single step. A command already running is still stepped after
// a stop request, unless abandonInFlight_ is set.
void SshTransport::serveExec() {
    if (!execRun_) {
        if (stopRequested_.load()) return;  // a stop starts nothing new
        ExecRequest request;
        {
            std::lock_guard lock(execMutex_);
            if (execQueue_.empty()) return;
            request = std::move(execQueue_.front());
            execQueue_.pop_front();
        }
        // Its time-out counts from here: time queued behind another command is not its own.
        execRun_ = std::make_unique<ExecRun>(std::move(request.command), request.timeoutMs, Clock::now(),
                                             request.maxOutputBytes);
        execDone_ = std::move(request.done);
        execWake_ = request.wake;
    }
    if (abandonInFlight_.load())
        execRun_->abandon(kStoppedText, opener_.get(), closedChannels_);
    else
        execRun_->step(opener_.get(), closedChannels_, Clock::now());
    if (execRun_->done()) deliverExec();
}

// Empties execRun_ and execDone_ before the callback runs, so the transport already counts as idle
// by then. The result is handed over before the hook rings, so an owner woken by it finds the
// result delivered.
void SshTransport::deliverExec() {
    const auto run = std::move(execRun_);
    const ExecDone done = std::move(execDone_);
    execDone_ = nullptr;
    if (done) done(run->takeResult());
    if (wakeHook_ && execWake_ == ExecWake::Owner) wakeHook_(Wake::ExecResult);
}

// True while a running command is still being allowed to complete; abandonInFlight_ turns it false
// even before serveExec has dropped the run.
bool SshTransport::finishingExec() const { return execRun_ && !abandonInFlight_.load(); }

// Shortens the given wait and never lengthens it. With longest at 1000, a run budget of 250 gives
// 250, and a stream being opened brings that down to 10.
int SshTransport::commandWaitMs(int longest) const {
    int wait = longest;
    if (execRun_) wait = std::min(wait, execRun_->waitBudgetMs(Clock::now()));
    // A stream's start waits on answers another read may take in, which no socket wait would see.
    if (!openingStreams_.empty()) wait = std::min(wait, 10);
    return wait;
}

// Takes over newly requested streams, then moves every opening one on by a step. The lock is not
// held while stepping, so openStream callers are not kept waiting on session work.
void SshTransport::openPendingStreams() {
    std::vector<std::shared_ptr<SshStreamContext>> pending;
    {
        std::lock_guard lock(streamMutex_);
        pending.swap(pendingStreams_);
        // Still counted against the pool while they open, or a caller could slip a fourth one in meanwhile.
        openingStreamCount_ += static_cast<int>(pending.size());
    }
    const auto now = Clock::now();
    for (auto& context : pending) {
        // Must come before the push, which moves context away and leaves it null.
        CommandStart start(context->command);
        openingStreams_.push_back({std::move(context), std::move(start), CommandStart::State::Opening, now});
    }
    if (openingStreams_.empty()) return;
    const size_t before = openingStreams_.size();
    std::erase_if(openingStreams_, [&](OpeningStream& o) { return !stepOpeningStream(o, now); });
    // Both counts change under the lock openStream takes, so a stream moving from opening to
    // active is not missed or counted twice there. If 2 were opening and 1 started, the active
    // count includes it and the opening count drops by 1.
    std::lock_guard lock(streamMutex_);
    activeStreamCount_.store(static_cast<int>(activeStreams_.size()));
    openingStreamCount_ -= static_cast<int>(before - openingStreams_.size());
}

// Returns true while the stream still has to wait and false once it has started or failed;
// openPendingStreams erases it on false.
bool SshTransport::stepOpeningStream(OpeningStream& o, Clock::time_point now) {
    SshStreamContext& context = *o.context;
    // Ends the stream for its caller before logging, and returns false so that each failing branch
    // can return it directly. The command is redacted and escaped because it may hold secrets or
    // control characters.
    auto fail = [&](const std::string& text, const char* what) {
        finishStream(context, text);
        spdlog::warn("SshTransport: stream {} failed for '{}': {}", what, escapeForLog(redactSecrets(context.command)), escapeForLog(text));
        return false;
    };
    if (!opener_) return fail("Failed to open streaming channel: no session", "open");
    const CommandStart::State state = o.start.step(*opener_, closedChannels_);
    // Each phase has its own time limit: the clock restarts when the open is answered and the exec
    // request begins, so a slow open does not eat into the time for the exec.
    if (state != o.phase) {
        o.phase = state;
        o.phaseStarted = now;
    }
    switch (state) {
    case CommandStart::State::Started:
        context.channel = o.start.takeChannel();
        // Copies the shared_ptr, as the caller is about to erase this opening entry.
        activeStreams_.push_back(o.context);
        spdlog::info("SshTransport: stream opened: '{}'", escapeForLog(redactSecrets(context.command)));
        return false;
    case CommandStart::State::OpenFailed:
        return fail("Failed to open streaming channel: " + o.start.failure(), "open");
    case CommandStart::State::ExecFailed:
        return fail("Failed to exec streaming command: " + o.start.failure(), "exec");
    case CommandStart::State::Opening:
    case CommandStart::State::Starting:
        break;
    }
    if (now - o.phaseStarted <= kStreamStartLimit) return true;
    // Gives up the half-made channel first; the state read before this call still tells which
    // phase ran out of time.
    o.start.abandon(*opener_, closedChannels_);
    return state == CommandStart::State::Opening
               ? fail("Failed to open streaming channel: timed out waiting for channel-open ack", "open")
               : fail("Failed to exec streaming command: timed out waiting for exec ack", "exec");
}

// Keeps the first error recorded, so an empty text here does not wipe out an earlier read error.
// The finished flag is set before the listener rings, so a caller it wakes already sees the end.
void SshTransport::finishStream(SshStreamContext& context, const std::string& error) {
    std::lock_guard lock(context.mutex);
    if (!error.empty() && context.error.empty()) context.error = error;
    context.wakeTransport = nullptr;
    context.finished.store(true, std::memory_order_release);
    if (context.listener) context.listener();
}

// Flushes an unterminated last line into the queue before finished is set, so a caller that sees
// the end can still take it. The exchange leaves the context's channel null once the channel is
// handed over for closing.
void SshTransport::endStream(SshStreamContext& context) {
    auto last = context.splitter.flush();
    if (!last.empty()) {
        std::lock_guard lock(context.mutex);
        for (auto& l : last) context.queueLine(std::move(l));
    }
    closeWithoutWaiting(std::exchange(context.channel, nullptr), closedChannels_);
    finishStream(context, {});
}

// Reads whatever each active stream has ready, queues the complete lines and removes streams that
// ended. Erasing yields the next iterator, so only the surviving branch advances it.
void SshTransport::pumpStreams() {
    if (activeStreams_.empty()) return;
    const auto passTime = Clock::now();
    char buf[kChunk];
    for (auto it = activeStreams_.begin(); it != activeStreams_.end();) {
        SshStreamContext& c = **it;
        bool ended = false;
        // Checked before reading, so a stream its caller has closed is not read again.
        if (c.closedByCaller.load(std::memory_order_acquire)) {
            endStream(c);
            spdlog::info("SshTransport: stream closed by caller");
            it = activeStreams_.erase(it);
            activeStreamCount_.store(static_cast<int>(activeStreams_.size()));
            continue;
        }
        // Stream 0 is standard output. Each is read until it returns nothing more or an error,
        // which for LIBSSH2_ERROR_EAGAIN only means no data for now.
        for (int stream : {0, SSH_EXTENDED_DATA_STDERR}) {
            ssize_t n;
            while ((n = libssh2_channel_read_ex(c.channel, stream, buf, sizeof buf)) > 0) {
                auto lines = c.splitter.feed(buf, static_cast<size_t>(n));
                // Taken after the read and the split, so a caller taking lines does not wait on
                // libssh2. Output without a line end still updates lastOutputAt but does not ring
                // the listener.
                std::lock_guard lock(c.mutex);
                c.lastOutputAt = passTime;
                for (auto& l : lines) c.queueLine(std::move(l));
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
        // Tested after both streams were read, so output that came ahead of the EOF is queued
        // first.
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

// Ends streams in all three stages: queued and opening ones get a fixed error, while active ones
// get the ended text only if the transport was disconnected. A deliberate shutdown thus adds no
// error to an active stream.
void SshTransport::shutdownStreams() {
    std::vector<std::shared_ptr<SshStreamContext>> pending;
    {
        std::lock_guard lock(streamMutex_);
        pending.swap(pendingStreams_);
    }
    for (auto& o : openingStreams_) {
        if (opener_) o.start.abandon(*opener_, closedChannels_);
        pending.push_back(std::move(o.context));
    }
    openingStreams_.clear();
    for (auto& c : pending) finishStream(*c, "transport shut down before stream opened");
    for (auto& c : activeStreams_) {
        closeWithoutWaiting(std::exchange(c->channel, nullptr), closedChannels_);
        finishStream(*c, isDisconnected() ? endedText() : std::string());
    }
    activeStreams_.clear();
    {
        std::lock_guard lock(streamMutex_);
        openingStreamCount_ = 0;
    }
    activeStreamCount_.store(0);
}

} // namespace ovrin
