#pragma once

#include "ssh/CommandStart.h"
#include "ssh/ExecResult.h"

#include <chrono>
#include <string>
#include <vector>

namespace ovrin {

// One one-shot command being served: its channel opened and started, its output read to the end, its close and
// exit status taken, a step per pass of the transport's network thread. A step never waits, so the shell, the
// streams and the forwards of the session keep moving while the command runs. Network thread only.
class ExecRun final {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr size_t kUnlimited = static_cast<size_t>(-1);

    // `timeoutMs` counts from `start`, the moment the run was taken off the queue. Past `maxOutputBytes` of standard
    // output or of standard error the command is ended: what was read up to the cap stays, the error says why.
    ExecRun(std::string command, int timeoutMs, Clock::time_point start, size_t maxOutputBytes = kUnlimited);
    ExecRun(const ExecRun&) = delete;
    ExecRun& operator=(const ExecRun&) = delete;

    // One pass; true once the result is ready. Channels this run gives up go to `closed`. Without an opener (no
    // session) the open fails.
    bool step(ChannelOpener* opener, std::vector<LIBSSH2_CHANNEL*>& closed, Clock::time_point now);
    // Ends the run at once with `error` (a stop, a lost connection), keeping the output read so far.
    void abandon(const std::string& error, ChannelOpener* opener, std::vector<LIBSSH2_CHANNEL*>& closed);
    bool done() const { return stage_ == Stage::Done; }
    ExecResult takeResult() { return std::move(result_); }
    // How long the next wait of the network thread may last for this run: up to its deadline, not at all when
    // libssh2 already holds what it waits for, and briefly while it waits on an answer another call may take in.
    int waitBudgetMs(Clock::time_point now) const;

    // Output is read this much at a time, at most kReadRounds times a pass, so a flood cannot hold up the session.
    static constexpr size_t kReadSize = 16384;
    static constexpr int kReadRounds = 16;
    // A command that ended keeps this long past its time-out for the server to close its channel.
    static constexpr std::chrono::milliseconds kCloseGrace{2000};

private:
    enum class Stage { Starting, Reading, Closing, Done };
    enum class Ending { Ran, ReadFailed };

    void start(ChannelOpener* opener, std::vector<LIBSSH2_CHANNEL*>& closed, Clock::time_point now);
    void read(std::vector<LIBSSH2_CHANNEL*>& closed, Clock::time_point now);
    void close(std::vector<LIBSSH2_CHANNEL*>& closed, Clock::time_point now);
    // The command ended: its exit status, output and standard error (or the read failure) become the result.
    void finish(std::vector<LIBSSH2_CHANNEL*>& closed, Ending ending);
    // It did not run to its end: `error` says why; the output read so far stays.
    void fail(const std::string& error);
    // Appends to `to`; true when the cap was passed (the run has then ended).
    bool keep(std::string& to, const char* data, size_t length, const char* what, std::vector<LIBSSH2_CHANNEL*>& closed);

    CommandStart start_;
    Clock::time_point deadline_;
    size_t maxOutputBytes_;
    Clock::time_point closeDeadline_;
    Stage stage_ = Stage::Starting;
    LIBSSH2_CHANNEL* channel_ = nullptr;
    std::string out_;
    std::string err_;
    bool remoteClosed_ = false;
    ExecResult result_;
};

} // namespace ovrin
