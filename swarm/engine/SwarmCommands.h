#pragma once

#include "app/platform/ProcessRunner.h"
#include "connections/SwarmAlertCommandDef.h"
#include "swarm/engine/SwarmAlertTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrin::swarm {

class SwarmStore;

// A local alert command ready to run: the program and its arguments, never a shell line.
struct RunnableAlertCommand {
    std::string id;
    std::string name;
    std::string program;
    std::vector<std::string> args;
    int32_t minSeverity = 1;
    bool onResolved = false;
    int32_t timeoutSec = 30;
    bool enabled = true;
    int32_t cooldownSec = 0;
};

struct AlertCommandJob {
    RunnableAlertCommand command;
    std::map<std::string, std::string> environment;
    std::string target;
    std::string clusterDefId;
    std::string clusterName;
};

// The elements of a JSON array of strings; empty for anything else. Never throws.
std::vector<std::string> parseArgvJson(const std::string& argvJson);
// Every definition with a runnable argument vector, disabled ones too; the others are logged and left out.
std::vector<RunnableAlertCommand> toRunnableAlertCommands(const std::vector<SwarmAlertCommandDef>& defs);
// The nine OVRIN_SWARM_ variables of one notification.
std::map<std::string, std::string> alertCommandEnvironment(const AlertNotification& notification,
                                                           const std::map<std::string, AlertInstance>& instances,
                                                           const std::string& clusterName);
// Output for the audit trail: at most 2000 bytes, cut at a character boundary, then "\n… (truncated)".
std::string cutAuditOutput(const std::string& output);

// Runs the local commands that alert notifications call for, one at a time on a worker thread ("ovrin:alertcmd")
// started by the first queued job, through the process runner (no shell), logging and auditing every run.
class SwarmCommands final {
public:
    using Runner = std::function<ProcessResult(const ProcessRequest&)>;

    static constexpr size_t kMaxQueuedJobs = 32;
    static constexpr uint64_t kMaxOutputBytes = 65536;
    static constexpr size_t kMaxAuditOutputBytes = 2000;
    static constexpr int32_t kMinCooldownSec = 60;

    explicit SwarmCommands(SwarmStore* store, Runner runner = runProcess);
    ~SwarmCommands();
    // Shut-down: drops the queued runs, stops the one under way (see ProcessRequest::cancel) and joins the worker.
    // Nothing runs afterwards. The destructor does it when it was not called.
    void stop();
    SwarmCommands(const SwarmCommands&) = delete;
    SwarmCommands& operator=(const SwarmCommands&) = delete;

    void setAuditStore(SwarmStore* store);
    void setCommands(std::vector<RunnableAlertCommand>&& commands);
    void setEnabled(bool enabled);
    bool isEnabled() const;

    // Queues the runs the notification calls for and returns how many were queued. Never waits for a run.
    int enqueue(const AlertNotification& notification, const std::map<std::string, AlertInstance>& instances,
                const std::string& clusterName, const std::string& clusterDefId);

private:
    void run();
    void runJob(const AlertCommandJob& job, const Runner& runner);

    SwarmStore* store_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<AlertCommandJob> queue_;
    bool stop_ = false;
    bool started_ = false;
    // Set by stop; the run under way watches it.
    std::atomic<bool> cancel_{false};
    bool enabled_ = false;
    std::vector<RunnableAlertCommand> commands_;
    std::map<std::string, std::chrono::steady_clock::time_point> lastQueued_;
    Runner runner_;
    std::thread worker_;
};

} // namespace ovrin::swarm
