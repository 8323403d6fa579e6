#include "ssh/ExecRun.h"

#include "ssh/SshChannel.h"

#include <algorithm>
#include <libssh2.h>
#include <utility>

namespace ovrin {

namespace {

// Answers the run waits for (a channel open, the start of the command, the server's close) may be taken in by
// another channel's read, which no socket wait would see: those waits stay short.
constexpr int kAnswerWaitMs = 10;
// While output is awaited the socket wakes the thread; this only bounds a wait whose cause no poll reports (a
// window adjustment another call's packet held up).
constexpr int kReadWaitMs = 100;

// Whole milliseconds until just past `when`: a deadline counts as passed only once more than it has gone by.
int msPast(ExecRun::Clock::time_point when, ExecRun::Clock::time_point now) {
    if (when < now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count()) + 1;
}

} // namespace

ExecRun::ExecRun(std::string command, int timeoutMs, Clock::time_point start, size_t maxOutputBytes)
    : start_(std::move(command)), deadline_(start + std::chrono::milliseconds(std::max(0, timeoutMs))),
      maxOutputBytes_(maxOutputBytes) {}

bool ExecRun::step(ChannelOpener* opener, std::vector<LIBSSH2_CHANNEL*>& closed, Clock::time_point now) {
    if (stage_ == Stage::Starting) start(opener, closed, now);
    if (stage_ == Stage::Reading) read(closed, now);
    if (stage_ == Stage::Closing) close(closed, now);
    return done();
}

void ExecRun::start(ChannelOpener* opener, std::vector<LIBSSH2_CHANNEL*>& closed, Clock::time_point now) {
    if (!opener) {
        fail("Failed to open exec channel");
        return;
    }
    switch (start_.step(*opener, closed)) {
    case CommandStart::State::Started:
        channel_ = start_.takeChannel();
        stage_ = Stage::Reading;
        return;
    case CommandStart::State::OpenFailed:
        fail("Failed to open exec channel");
        return;
    case CommandStart::State::ExecFailed:
        fail("Failed to exec command");
        return;
    case CommandStart::State::Opening:
    case CommandStart::State::Starting:
        break;
    }
    if (now <= deadline_) return;
    const bool opening = start_.state() == CommandStart::State::Opening;
    start_.abandon(*opener, closed);
    fail(opening ? "Timeout opening exec channel" : "Timeout executing command");
}

void ExecRun::read(std::vector<LIBSSH2_CHANNEL*>& closed, Clock::time_point now) {
    if (now > deadline_) {
        closeWithoutWaiting(std::exchange(channel_, nullptr), closed);
        fail("Timeout reading command output");
        return;
    }
    char buf[kReadSize];
    for (int round = 0; round < kReadRounds; ++round) {
        const ssize_t n = libssh2_channel_read_ex(channel_, 0, buf, sizeof buf);
        if (n > 0) {
            if (keep(out_, buf, static_cast<size_t>(n), "output", closed)) return;
            continue;
        }
        // Standard error is read on every pass: queued error output keeps libssh2 from reporting end of file, and
        // with it queued nothing ever ends the wait for standard output.
        const ssize_t e = libssh2_channel_read_ex(channel_, SSH_EXTENDED_DATA_STDERR, buf, sizeof buf);
        if (e > 0) {
            if (keep(err_, buf, static_cast<size_t>(e), "error output", closed)) return;
            continue;
        }
        // End of file shows only once nothing of either stream is left queued.
        if (libssh2_channel_eof(channel_)) {
            closeDeadline_ = std::max(deadline_, now + kCloseGrace);
            stage_ = Stage::Closing;
            return;
        }
        if (n < 0 && !SshChannel::transientError(n)) finish(closed, Ending::ReadFailed);
        return;
    }
}

// The server closes its side once the command has exited, after its exit status: waiting for that close before
// taking the status means the status is there to take.
void ExecRun::close(std::vector<LIBSSH2_CHANNEL*>& closed, Clock::time_point now) {
    if (!remoteClosed_) {
        if (libssh2_channel_wait_closed(channel_) == LIBSSH2_ERROR_EAGAIN && now <= closeDeadline_) return;
        remoteClosed_ = true;
    }
    if (libssh2_channel_close(channel_) == LIBSSH2_ERROR_EAGAIN && now <= closeDeadline_) return;
    finish(closed, Ending::Ran);
}

void ExecRun::finish(std::vector<LIBSSH2_CHANNEL*>& closed, Ending ending) {
    result_.exitCode = libssh2_channel_get_exit_status(channel_);
    closeWithoutWaiting(std::exchange(channel_, nullptr), closed);
    result_.output = std::move(out_);
    if (ending == Ending::ReadFailed) {
        result_.error = "Error reading command output";
        result_.ok = false;
    } else {
        result_.error = std::move(err_);
        result_.ok = result_.exitCode == 0;
    }
    stage_ = Stage::Done;
}

bool ExecRun::keep(std::string& to, const char* data, size_t length, const char* what,
                   std::vector<LIBSSH2_CHANNEL*>& closed) {
    const size_t room = maxOutputBytes_ - std::min(maxOutputBytes_, to.size());
    to.append(data, std::min(room, length));
    if (length <= room) return false;
    // A command that floods is not waited for: its channel closes now, which ends it on the server too.
    closeWithoutWaiting(std::exchange(channel_, nullptr), closed);
    fail(std::string(what) + " exceeds " + std::to_string(maxOutputBytes_) + " bytes");
    return true;
}

void ExecRun::fail(const std::string& error) {
    result_ = ExecResult{};
    result_.output = std::move(out_);
    result_.error = error;
    stage_ = Stage::Done;
}

void ExecRun::abandon(const std::string& error, ChannelOpener* opener, std::vector<LIBSSH2_CHANNEL*>& closed) {
    if (done()) return;
    if (opener) start_.abandon(*opener, closed);
    closeWithoutWaiting(std::exchange(channel_, nullptr), closed);
    fail(error);
}

int ExecRun::waitBudgetMs(Clock::time_point now) const {
    switch (stage_) {
    case Stage::Done:
        return 0;
    case Stage::Starting:
        return std::min(kAnswerWaitMs, msPast(deadline_, now));
    case Stage::Reading: {
        unsigned long queued = 0;
        libssh2_channel_window_read_ex(channel_, &queued, nullptr);
        if (queued > 0 || libssh2_channel_eof(channel_)) return 0;
        return std::min(kReadWaitMs, msPast(deadline_, now));
    }
    case Stage::Closing:
        return std::min(kAnswerWaitMs, msPast(closeDeadline_, now));
    }
    return 0;
}

} // namespace ovrin
