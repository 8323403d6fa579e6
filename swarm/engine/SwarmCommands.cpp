/*
 * Turns alert notifications into runs of local programs. Stored definitions become runnable
 * commands; enqueue picks those that fit a notification, packs each with its environment into a
 * job and appends the jobs to a bounded queue. One worker thread takes jobs from the front, runs
 * them and reports the outcome to the log and, if a store is set, to the audit trail. The mutex
 * guards the queue, the settings and the store pointer but is not held while a program runs, so
 * callers do not wait for one. After stop, nothing more is queued.
 */
#include "swarm/engine/SwarmCommands.h"

#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/engine/SwarmWebhooks.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <pthread.h>

namespace ovrin::swarm {

namespace {

constexpr const char* kTruncatedMarker = "\n\xE2\x80\xA6 (truncated)";
constexpr int64_t kDefaultTimeoutMs = 30000;

// Folds a severity into the levels 0, 1 and 2 so that two can be compared; a value outside 0 and
// 1, such as -1 or 7, counts as 2, the highest.
int severityLevel(int32_t severity) {
    return severity == 0 || severity == 1 ? severity : 2;
}

std::string eventName(int32_t kind) {
    switch (static_cast<AlertNotificationKind>(kind)) {
    case AlertNotificationKind::Fired: return "fired";
    case AlertNotificationKind::Resolved: return "resolved";
    case AlertNotificationKind::Escalated: return "escalated";
    }
    return {};
}

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The service as people read it ("stack/name", the name alone outside a stack), else the node.
std::string jobTarget(const std::map<std::string, std::string>& environment) {
    // at() throws on a missing key, so the map must come from alertCommandEnvironment, which sets
    // these keys even when their values are empty.
    const std::string& service = environment.at("OVRIN_SWARM_SERVICE");
    const std::string& stack = environment.at("OVRIN_SWARM_STACK");
    if (!service.empty()) return stack.empty() ? service : stack + "/" + service;
    return environment.at("OVRIN_SWARM_NODE");
}

std::string auditStderr(const std::string& error, const std::string& output) {
    if (!error.empty() && !output.empty()) return error + "\n" + output;
    return error.empty() ? output : error;
}

} // namespace

std::vector<std::string> parseArgvJson(const std::string& argvJson) {
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an array
    // and so ends as an empty result.
    const nlohmann::json parsed = nlohmann::json::parse(argvJson, nullptr, false);
    std::vector<std::string> argv;
    if (!parsed.is_array()) return argv;
    for (const auto& element : parsed) {
        // One element that is not a string voids the whole list: ["echo", 5] gives an empty
        // vector, not a command that lacks an argument.
        if (!element.is_string()) return {};
        argv.push_back(element.get<std::string>());
    }
    return argv;
}

std::vector<RunnableAlertCommand> toRunnableAlertCommands(const std::vector<SwarmAlertCommandDef>& defs) {
    std::vector<RunnableAlertCommand> commands;
    for (const SwarmAlertCommandDef& def : defs) {
        std::vector<std::string> argv = parseArgvJson(def.argvJson);
        if (argv.empty() || argv.front().empty()) {
            spdlog::warn("swarm command '{}': no runnable argv, skipping", escapeForLog(def.name));
            continue;
        }
        RunnableAlertCommand command;
        command.id = std::to_string(def.id);
        command.name = def.name;
        command.program = argv.front();
        // The program was copied from the front above, so moving starts at the second element and
        // leaves it intact.
        command.args.assign(std::make_move_iterator(argv.begin() + 1), std::make_move_iterator(argv.end()));
        // Only the exact text "critical" raises the bar to 2. Other texts give 1, so a
        // notification of severity 0 does not start a command built here.
        command.minSeverity = def.minSeverity == "critical" ? 2 : 1;
        command.onResolved = def.onResolved;
        command.timeoutSec = def.timeoutSec;
        command.enabled = def.enabled;
        command.cooldownSec = def.rateLimitSec;
        commands.push_back(std::move(command));
    }
    return commands;
}

std::map<std::string, std::string> alertCommandEnvironment(const AlertNotification& notification,
                                                           const std::map<std::string, AlertInstance>& instances,
                                                           const std::string& clusterName) {
    const AlertContext context = buildAlertContext(notification, instances, clusterName, nullptr);
    return {
        {"OVRIN_SWARM_SEVERITY", context.severity},
        {"OVRIN_SWARM_CLUSTER", context.cluster},
        {"OVRIN_SWARM_STACK", context.stack},
        {"OVRIN_SWARM_SERVICE", context.service},
        {"OVRIN_SWARM_NODE", context.node},
        {"OVRIN_SWARM_SUMMARY", context.summary},
        {"OVRIN_SWARM_RULE", context.rule},
        {"OVRIN_SWARM_EVENT", eventName(notification.kind)},
        {"OVRIN_SWARM_FINGERPRINT", notification.fingerprints.empty() ? std::string() : notification.fingerprints[0]},
    };
}

// The cut steps back over UTF-8 continuation bytes, so the kept text never ends inside a character.
std::string cutAuditOutput(const std::string& output) {
    const size_t limit = SwarmCommands::kMaxAuditOutputBytes;
    if (output.size() <= limit) return output;
    // output[cut] is the first byte left out. If a three-byte character fills bytes 1998 to 2000,
    // the cut moves from 2000 to 1998 and drops that character whole. The marker is added on top
    // of the limit.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(output[cut]) & 0xC0) == 0x80) --cut;
    return output.substr(0, cut) + kTruncatedMarker;
}

SwarmCommands::SwarmCommands(SwarmStore* store, Runner runner) : store_(store), runner_(std::move(runner)) {}

SwarmCommands::~SwarmCommands() { stop(); }

void SwarmCommands::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot check its wait condition, miss the change
        // and then sleep through the notification.
        stop_ = true;
    }
    // The command under way is asked to end (its process group gets SIGTERM, then SIGKILL after the runner's
    // grace), so the join below never waits out its time-out.
    cancel_.store(true);
    wake_.notify_all();
    // There is no thread to join if no job was ever queued, or if stop has already joined it
    // before the destructor calls it again.
    if (worker_.joinable()) worker_.join();
}

void SwarmCommands::setAuditStore(SwarmStore* store) {
    std::lock_guard lock(mutex_);
    store_ = store;
}

// Replaces the set for later notifications. Queued jobs carry their own copy of the command and
// run as they were, and lastQueued_ is kept, so a command with the same id stays in its cool-down.
void SwarmCommands::setCommands(std::vector<RunnableAlertCommand>&& commands) {
    std::lock_guard lock(mutex_);
    commands_ = std::move(commands);
    commands = {};
}

// Gates enqueue only: jobs already in the queue still run after a switch to disabled.
void SwarmCommands::setEnabled(bool enabled) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = enabled_ != enabled;
        enabled_ = enabled;
    }
    if (changed) spdlog::warn("swarm: local alert commands are now {}", enabled ? "ENABLED" : "disabled");
}

bool SwarmCommands::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

int SwarmCommands::enqueue(const AlertNotification& notification,
                           const std::map<std::string, AlertInstance>& instances, const std::string& clusterName,
                           const std::string& clusterDefId) {
    std::vector<AlertCommandJob> jobs;
    {
        std::lock_guard lock(mutex_);
        // The stop_ test also keeps a worker from being started after stop has finished joining.
        if (stop_ || !enabled_ || commands_.empty()) return 0;
        // The steady clock keeps cool-downs right when the system time is changed.
        const auto now = std::chrono::steady_clock::now();
        const bool resolved = notification.kind == static_cast<int32_t>(AlertNotificationKind::Resolved);
        std::map<std::string, std::string> environment;
        for (const RunnableAlertCommand& command : commands_) {
            if (!command.enabled || (resolved && !command.onResolved)) continue;
            if (severityLevel(notification.severity) < severityLevel(command.minSeverity)) continue;
            // The floor applies to short and negative settings too: 0 and -5 both give 60 seconds,
            // while 300 stays 300.
            const int64_t cooldownSec = std::max<int64_t>(kMinCooldownSec, std::max(0, command.cooldownSec));
            const auto last = lastQueued_.find(command.id);
            if (last != lastQueued_.end() && now - last->second < std::chrono::seconds(cooldownSec)) {
                spdlog::debug("swarm command '{}': skipped, ran less than {}s ago", escapeForLog(command.name),
                              cooldownSec);
                continue;
            }
            // Jobs picked in this call count as well: with 30 waiting and 2 picked, the next one
            // is refused. The commands after it are not looked at, as there is no room for them
            // either.
            if (queue_.size() + jobs.size() >= kMaxQueuedJobs) {
                spdlog::warn("swarm command queue full; dropping '{}'", escapeForLog(command.name));
                break;
            }
            // Built once, for the first command that passes the checks, then shared by the rest;
            // it has nine keys, so it is not empty afterwards.
            if (environment.empty()) environment = alertCommandEnvironment(notification, instances, clusterName);
            // The cool-down runs from queueing, not from the end of the run. A command dropped for
            // a full queue is not stamped and can be queued by the next notification.
            lastQueued_[command.id] = now;
            jobs.push_back({command, environment, jobTarget(environment), clusterDefId, clusterName});
        }
        if (jobs.empty()) return 0;
        if (!started_) {
            started_ = true;
            worker_ = startGuardedThread([this] { run(); });
        }
        for (AlertCommandJob& job : jobs) queue_.push_back(std::move(job));
    }
    wake_.notify_all();
    // Moving the jobs out emptied the elements but not the vector, so its size is still the number
    // queued.
    return static_cast<int>(jobs.size());
}

void SwarmCommands::run() {
    pthread_setname_np(pthread_self(), "ovrin:alertcmd");
    for (;;) {
        AlertCommandJob job;
        Runner runner;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // Tested before the queue is touched, so jobs still waiting at shut-down are dropped.
            if (stop_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            runner = runner_;
        }
        runJob(job, runner);
    }
}

void SwarmCommands::runJob(const AlertCommandJob& job, const Runner& runner) {
    ProcessRequest request;
    request.program = job.command.program;
    request.args = job.command.args;
    request.env = job.environment;
    // A time-out of zero or less falls back to 30 seconds. Widening to 64 bits before multiplying
    // avoids overflow for large settings.
    request.timeoutMs = job.command.timeoutSec > 0 ? int64_t{job.command.timeoutSec} * 1000 : kDefaultTimeoutMs;
    request.maxOutputBytes = kMaxOutputBytes;
    // The pointer stays valid for the whole run because the destructor joins the worker before the
    // members go away.
    request.cancel = &cancel_;
    ProcessResult result;
    if (runner) {
        result = runner(request);
    } else {
        result.error = "No process runner is configured.";
    }
    const bool ok = result.exited && result.exitCode == 0;
    const int64_t finishedAt = wallClockMs();
    spdlog::warn("swarm command '{}' ran for {}: {}{}", escapeForLog(job.command.name),
                 escapeForLog(job.target.empty() ? std::string("the cluster") : job.target), ok ? "ok" : "FAILED",
                 escapeForLog(result.error.empty() ? std::string() : " \xE2\x80\x94 " + result.error));

    SwarmStore* store = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Read after the run, so a store set while the program was running is the one that gets
        // the entry.
        store = store_;
    }
    if (!store) return;
    AuditEntry entry;
    entry.at = finishedAt;
    entry.clusterDefId = job.clusterDefId;
    entry.clusterName = job.clusterName;
    entry.actor = "alert-command";
    entry.kind = "alert-command";
    entry.target = job.target;
    entry.command = job.command.name;
    // The order decides when several flags hold: a time-out is reported before a cancellation, and
    // both before the exit code is considered.
    entry.result = result.timedOut ? "timeout" : result.cancelled ? "cancelled" : ok ? "ok" : "failed";
    entry.exitCode = result.exitCode;
    entry.stderrText = auditStderr(result.error, cutAuditOutput(result.output));
    entry.durationMs = result.durationMs;
    entry.readOnlyBlocked = false;
    store->appendAudit(entry);
}

} // namespace ovrin::swarm
