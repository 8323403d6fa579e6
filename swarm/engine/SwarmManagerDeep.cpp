// The swarm manager's jobs beside polling: deep task inspection on worker threads, and the convergence watch that
// follows a control action until a snapshot shows it done or its time runs out.

#include "swarm/engine/SwarmManager.h"

#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "swarm/engine/SwarmManagerEntry.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace ovrin::swarm {

namespace {

// Holds everything run() needs, including its own share of the session, mailbox and finished flag,
// so the worker never touches the Entry or the manager.
struct DeepInspectJob {
    std::shared_ptr<ManagedSession> session;
    std::string command;
    int32_t timeoutMs = 0;
    std::shared_ptr<SwarmManager::DeepMailbox> mailbox;
    SwarmManager::DeepDoneFn done;
    std::shared_ptr<std::atomic<bool>> finished;

    // Moves the callback into the mailbox, so it is meant for one call per job: from run(), or
    // from startDeepInspect when the thread could not be started.
    void deliver(bool ok, std::vector<SwarmTask> tasks) {
        std::lock_guard lock(mailbox->mutex);
        mailbox->results.push_back({std::move(done), ok, std::move(tasks)});
    }

    void run() {
        bool ok = false;
        std::vector<SwarmTask> tasks;
        try {
            const CollectorExecResult result = session->runExec(command, timeoutMs);
            // Only what the script printed counts: a command that exits 0 but prints nothing found no task.
            if (!result.stdoutText.empty()) ok = parseTaskInspect(result.stdoutText, tasks);
        } catch (const std::exception& e) {
            spdlog::debug("Swarm: deep inspection failed — {}", escapeForLog(e.what()));
            ok = false;
            tasks.clear();
        }
        // Parsing can fail after tasks were already added; clearing them here means a failed
        // result carries an empty list.
        if (!ok) tasks.clear();
        deliver(ok, std::move(tasks));
        // The session is released before the flag is raised, so a job seen as finished no longer
        // holds it. The flag comes last because reapDeepJobs joins on it and should then wait only
        // for the thread to return.
        session.reset();
        finished->store(true);
    }
};

} // namespace

// Replay clusters are answered at once from their directory, others by a worker thread. Even an
// immediate answer goes through the mailbox, so the callback never runs inside this call.
void SwarmManager::startDeepInspect(const std::string& clusterId, const std::string& serviceName, DeepDoneFn done) {
    if (!done || serviceName.empty()) return;
    Entry* entry = find(clusterId);
    if (entry != nullptr && !entry->replayDir.empty()) {
        ReplayCollector replay(entry->replayDir);
        std::vector<SwarmTask> tasks;
        const bool ok = replay.inspectServiceTasks(serviceName, tasks);
        std::lock_guard lock(deepMailbox_->mutex);
        deepMailbox_->results.push_back({std::move(done), ok, std::move(tasks)});
        return;
    }
    const CollectorConfig config = entry != nullptr ? entry->collectorConfig : CollectorConfig{};
    // The job gets its own reference, so the session object outlives a change of the entry's
    // pointer while the command runs.
    std::shared_ptr<ManagedSession> session = entry != nullptr ? entry->session : nullptr;
    // Also catches an unknown cluster, whose session stays null here, so entry can be dereferenced
    // below.
    if (!session) {
        std::lock_guard lock(deepMailbox_->mutex);
        deepMailbox_->results.push_back({std::move(done), false, {}});
        return;
    }
    auto job = std::make_shared<DeepInspectJob>();
    job->session = std::move(session);
    job->command = deepTaskScript(config, serviceName);
    job->timeoutMs = config.inspectTimeoutMs;
    job->mailbox = deepMailbox_;
    job->done = std::move(done);
    job->finished = std::make_shared<std::atomic<bool>>(false);
    try {
        DeepJobThread running{startGuardedThread([job] { job->run(); }), job->finished};
        entry->deepJobs.push_back(std::move(running));
    } catch (const std::exception& e) {
        spdlog::warn("Swarm: could not start a deep inspection — {}", e.what());
        // The thread's lambda held only a shared_ptr to the job, so the callback is still here to
        // be told of the failure.
        job->deliver(false, {});
    }
}

// With `all` false only jobs that raised their flag are joined and running ones stay listed; with
// `all` true the call waits for each job and leaves the list empty.
void SwarmManager::reapDeepJobs(Entry& entry, bool all) {
    // A job ends within its command's time-out, and at once when its session was stopped.
    std::erase_if(entry.deepJobs, [all](DeepJobThread& job) {
        if (!all && !job.finished->load()) return false;
        if (job.thread.joinable()) job.thread.join();
        return true;
    });
}

bool SwarmManager::drainDeepResults() {
    std::vector<DeepResult> results;
    {
        std::lock_guard lock(deepMailbox_->mutex);
        // Swapping keeps the lock short and lets callbacks run without it. One that calls
        // startDeepInspect may lock this same non-recursive mutex, and its result then waits for
        // the next drain.
        results.swap(deepMailbox_->results);
    }
    for (DeepResult& result : results)
        if (result.done) result.done(result.ok, std::move(result.tasks));
    // Failed inspections count too, since the window has to show them as well.
    return !results.empty();
}

void SwarmManager::recordPendingIntent(const std::string& clusterId, const ControlAction& action) {
    std::lock_guard lock(intentMutex_);
    intentQueue_.push_back({clusterId, action});
}

// Handles requests in the order they were queued. A request is dropped, not retried, when its
// cluster is gone, has no monitor or has no snapshot yet, or when its action yields no intent.
void SwarmManager::drainPendingIntents() {
    std::vector<PendingIntentRequest> requests;
    {
        std::lock_guard lock(intentMutex_);
        requests.swap(intentQueue_);
    }
    for (const PendingIntentRequest& request : requests) {
        Entry* entry = find(request.clusterId);
        if (entry == nullptr || !entry->monitor) continue;
        const std::shared_ptr<const SwarmSnapshot> latest = entry->monitor->latest();
        if (!latest) continue;
        std::optional<PendingIntent> intent = makePendingIntent(request.action, *latest, steadyNowNs(), convergeWatchSec_);
        if (!intent) continue;
        entry->pendingIntents.setConvergeWatchSec(convergeWatchSec_);
        entry->pendingIntents.put(*intent);
        // Seconds to milliseconds: the default 90 becomes 90000. The monitor gets the length
        // before its fast window is armed.
        entry->timing.convergeWatchMs = convergeWatchSec_ * 1000;
        entry->monitor->setConvergeWatchMs(entry->timing.convergeWatchMs);
        entry->monitor->armFastWindow();
    }
}

// Logs converged intents and reports expired ones; whatever is still pending afterwards arms the
// fast window again.
void SwarmManager::checkConvergence(Entry& entry, const SwarmSnapshot& snapshot) {
    if (entry.pendingIntents.empty()) return;
    IntentEvaluation evaluation = entry.pendingIntents.evaluate(snapshot, steadyNowNs());
    for (const PendingIntent& intent : evaluation.converged)
        spdlog::info("swarm: {} on {} converged", controlActionId(intent.kind), escapeForLog(intent.target));
    for (const ExpiredIntent& expired : evaluation.expired) {
        spdlog::warn("swarm: {} on {} did not converge within {}s{}", controlActionId(expired.intent.kind),
                     escapeForLog(expired.intent.target), convergeWatchSec_,
                     escapeForLog(expired.detail.empty() ? "" : " — " + expired.detail));
        // The callback receives the detail as it is; only the log line gets the escaped form.
        if (onIntentExpired) onIntentExpired(entry.clusterId, expired.intent, expired.detail);
    }
    if (!entry.pendingIntents.empty() && entry.monitor) entry.monitor->armFastWindow();
}

} // namespace ovrin::swarm
