#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "ssh/HopConfig.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrin {

class JumpHostChain;
class SshChannel;

// The connect and reconnect workers of the tab manager's panes: one worker per connecting pane, owned here and
// always joined. A worker connects the hop chain and opens the shell channel, then posts the result into this
// connector's mailbox, which the tab manager drains once per loop turn. Abandoning a pane's attempt (its pane
// closes, or a new attempt replaces it) shuts the sockets it works on, so the worker ends at once and drops its
// result; the thread is joined on a later turn, once finished, so the UI thread never waits for it. stop() (and
// the destructor) abandons and joins every worker. UI thread only, apart from the workers themselves.
class PaneConnector final {
public:
    struct Result {
        Result();
        ~Result();
        Result(Result&&) noexcept;
        Result& operator=(Result&&) noexcept;

        uint32_t paneId = 0;
        uint64_t attempt = 0;
        bool reconnect = false;
        bool ok = false;
        // On success: the connected chain and its shell channel (the channel goes first).
        std::unique_ptr<JumpHostChain> chain;
        std::unique_ptr<SshChannel> channel;
        // On failure: the SSH layer's text, marker included (see ConnectFailure).
        std::string error;
    };

    // `wake` rings the main loop after a result was posted; it must not refer to the connector's owner.
    explicit PaneConnector(Mailbox<Result>::Wake wake);
    ~PaneConnector();
    PaneConnector(const PaneConnector&) = delete;
    PaneConnector& operator=(const PaneConnector&) = delete;

    // Starts the pane's worker, abandoning one it may still have. False with `error` when no thread can be had.
    bool start(uint32_t paneId, std::vector<HopConfig> hops, bool reconnect, std::string& error);
    bool isConnecting(uint32_t paneId) const { return running_.count(paneId) != 0; }
    void abandon(uint32_t paneId);
    // Once per loop turn: the results of current attempts, oldest first; also joins the workers that finished.
    std::vector<Result> takeResults();
    // Abandons and joins every worker; later results are dropped.
    void stop();
    // Threads not yet joined: running, or abandoned and winding down.
    size_t workerCount() const { return running_.size() + retired_.size(); }

    // The wait before the next reconnect attempt after `failedAttempts` failures: doubling, at most 30 s.
    static float retryDelaySeconds(int failedAttempts);

private:
    struct Running {
        uint64_t attempt = 0;
        WorkerThread worker;
    };

    std::shared_ptr<Mailbox<Result>> results_;
    std::unordered_map<uint32_t, Running> running_;
    RetiredWorkers retired_;
    uint64_t nextAttempt_ = 1;
};

} // namespace ovrin
