#include "terminal/tabs/PaneConnector.h"

#include "app/platform/LogEscape.h"
#include "ssh/ConnectFailure.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "ssh/SshSocket.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace ovrin {

namespace {

struct Job {
    uint32_t paneId = 0;
    uint64_t attempt = 0;
    std::vector<HopConfig> hops;
    bool reconnect = false;
};

// Runs on the worker. Only first connects log their steps; a reconnect loop would fill the log.
void connectWorker(Job job, const std::shared_ptr<CancelToken>& cancel,
                   const std::shared_ptr<Mailbox<PaneConnector::Result>>& results) {
    sshsock::nameThisThread(job.reconnect ? "ovrin:reconnect" : "ovrin:connect");
    const auto id = job.paneId;
    const bool verbose = !job.reconnect;
    PaneConnector::Result result;
    result.paneId = id;
    result.attempt = job.attempt;
    result.reconnect = job.reconnect;
    try {
        if (verbose) spdlog::debug("SSH: pane {} → JumpHostChain::connect ({} hop(s))", id, job.hops.size());
        result.chain = std::make_unique<JumpHostChain>();
        result.chain->connect(job.hops, {}, cancel);
        if (verbose) spdlog::debug("SSH: pane {} → SshChannel + requestPtyAndShell", id);
        result.channel = result.chain->lastSession().openChannel();
        result.channel->requestPtyAndShell("xterm-256color", 80, 24);
        if (verbose) spdlog::debug("SSH: pane {} → setAllNonBlocking", id);
        result.chain->setAllNonBlocking();
        // From here the session belongs to the pane: a late abandon must not shut it.
        result.chain->releaseCancelToken();
        result.ok = true;
        if (verbose) spdlog::debug("SSH: pane {} → success, signalling main thread", id);
    } catch (const std::exception& e) {
        result.error = ConnectFailure::describe(e);
        if (verbose) spdlog::debug("SSH: pane {} → failure ({})", id, escapeForLog(result.error));
    }
    // A chain that is not handed over is closed here, off the UI thread (its channel first).
    if (cancel->cancelled() || !results->post(std::move(result)))
        spdlog::debug("SSH: pane {} → abandoned, dropping result", id);
}

} // namespace

PaneConnector::Result::Result() = default;
PaneConnector::Result::~Result() {
    // The channel belongs to the chain's last session: it goes first.
    channel.reset();
    chain.reset();
}
PaneConnector::Result::Result(Result&&) noexcept = default;
PaneConnector::Result& PaneConnector::Result::operator=(Result&&) noexcept = default;

PaneConnector::PaneConnector(Mailbox<Result>::Wake wake)
    : results_(std::make_shared<Mailbox<Result>>(std::move(wake))) {}

PaneConnector::~PaneConnector() { stop(); }

bool PaneConnector::start(uint32_t paneId, std::vector<HopConfig> hops, bool reconnect, std::string& error) {
    abandon(paneId);
    Job job{paneId, nextAttempt_++, std::move(hops), reconnect};
    const uint64_t attempt = job.attempt;
    try {
        WorkerThread worker([job = std::move(job), results = results_](const std::shared_ptr<CancelToken>& cancel) {
            connectWorker(std::move(job), cancel, results);
        });
        running_[paneId] = Running{attempt, std::move(worker)};
    } catch (const std::system_error& e) {
        error = e.what();
        return false;
    }
    return true;
}

void PaneConnector::abandon(uint32_t paneId) {
    auto it = running_.find(paneId);
    if (it == running_.end()) return;
    it->second.worker.abandon();
    retired_.retire(std::move(it->second.worker));
    running_.erase(it);
}

std::vector<PaneConnector::Result> PaneConnector::takeResults() {
    std::vector<Result> current;
    for (auto& result : results_->drain()) {
        auto it = running_.find(result.paneId);
        // An attempt abandoned after it posted: its result is not wanted (its socket is already shut).
        if (it == running_.end() || it->second.attempt != result.attempt) continue;
        retired_.retire(std::move(it->second.worker));
        running_.erase(it);
        current.push_back(std::move(result));
    }
    retired_.reap();
    return current;
}

void PaneConnector::stop() {
    results_->close();
    // Every worker is told first, then each is joined: the joins overlap instead of adding up.
    for (auto& [paneId, running] : running_) running.worker.abandon();
    retired_.abandonAll();
    for (auto& [paneId, running] : running_) retired_.retire(std::move(running.worker));
    running_.clear();
    retired_.joinAll();
}

float PaneConnector::retryDelaySeconds(int failedAttempts) {
    return std::min(30.0f, std::pow(2.0f, static_cast<float>(failedAttempts)));
}

} // namespace ovrin
