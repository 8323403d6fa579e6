/*
 * Decides, for one alert rule and one cluster snapshot, which alerts the rule calls for, as
 * candidates with a value and a summary. Cluster, node and service conditions have separate entry
 * points, each giving an empty list for a condition it does not handle. Conditions that depend on
 * time rest on TaskObservations, which observeTasks must update from successive snapshots before
 * serviceCandidates reads them. Service conditions are measured over the tasks of each service,
 * found through an index, and the result may then be marked as suppressed by an update or node
 * drain.
 */
#include "swarm/engine/SwarmConditions.h"

#include "swarm/engine/SwarmNodeTexts.h"
#include "swarm/engine/SwarmRules.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <unordered_set>

namespace ovrin::swarm {
namespace {

// One tick is 100 ns. Only the grace start is counted in ticks; the other times here are in
// milliseconds.
constexpr int64_t kTicksPerSecond = 10'000'000;

bool isFailedState(TaskState state) {
    return state == TaskState::Failed || state == TaskState::Rejected || state == TaskState::Orphaned;
}

bool isFinishedState(TaskState state) {
    return state == TaskState::Complete || state == TaskState::Shutdown || state == TaskState::Remove ||
           isFailedState(state);
}

// Defined by exclusion: a state that is neither Running nor listed as finished counts as waiting,
// so a new final state has to be added to isFinishedState.
bool isWaitingState(TaskState state) { return state != TaskState::Running && !isFinishedState(state); }

// Either the id or the name is enough. Empty fields are ruled out, or a task without a service
// would match a service without an id.
bool belongsTo(const SwarmTask& task, const SwarmService& service) {
    return (!service.id.empty() && task.serviceId == service.id) ||
           (!service.name.empty() && task.serviceName == service.name);
}

// Drops the fraction (2.9 gives 2) and clamps huge values, since converting a double that does not
// fit into an integer is undefined behaviour.
int64_t truncated(double value) {
    // Only NaN differs from itself.
    if (!(value == value)) return 0;
    if (value >= 9.2e18) return INT64_MAX;
    if (value <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Threshold seconds as milliseconds, saturating instead of overflowing.
int64_t secondsToMs(double seconds) {
    // Written as a negation so that NaN gives 0 as well as zero and negative thresholds.
    if (!(seconds > 0)) return 0;
    // 9.2e15 seconds are 9.2e18 ms, just below the largest int64_t, so the multiplication below
    // stays in range.
    if (seconds >= 9.2e15) return INT64_MAX;
    return static_cast<int64_t>(seconds * 1000.0);
}

AlertCandidate clusterCandidate(double value, std::string summary) {
    AlertCandidate c;
    c.value = value;
    c.summary = std::move(summary);
    return c;
}

std::optional<AlertCandidate> quorumLost(const SwarmSnapshot& s) {
    int managers = 0;
    int reachable = 0;
    for (const SwarmNode& node : s.nodes) {
        if (!node.isManager) continue;
        ++managers;
        // Only an explicit Unreachable counts against a manager; other values, including one that
        // is not known, count as reachable.
        if (node.reachability != NodeReachability::Unreachable) ++reachable;
    }
    // Needs a strict majority: with 3 managers 3 / 2 is 1, so 2 reachable hold the quorum and 1
    // does not; with 4 managers it takes 3. Without nodes or managers there is nothing to count,
    // so the quorum is taken as held.
    const bool held = s.nodes.empty() || managers == 0 || reachable > managers / 2;
    // An error text that mentions either word raises the alert even when the counts look fine, and
    // becomes the summary. The search is case-sensitive.
    const bool errorMentions =
        s.swarmError.find("quorum") != std::string::npos || s.swarmError.find("leader") != std::string::npos;
    if (held && !errorMentions) return std::nullopt;
    return clusterCandidate(reachable, errorMentions ? s.swarmError
                                                     : std::to_string(reachable) + "/" + std::to_string(managers) +
                                                           " managers reachable \u2014 quorum lost");
}

std::optional<AlertCandidate> noLeader(const SwarmSnapshot& s) {
    int managers = 0;
    for (const SwarmNode& node : s.nodes) {
        if (!node.isManager) continue;
        if (node.leader) return std::nullopt;
        ++managers;
    }
    // A list without managers does not show that a leader is missing, so it raises nothing.
    if (managers == 0) return std::nullopt;
    return clusterCandidate(managers, "no leader among " + std::to_string(managers) + " manager(s)");
}

std::optional<AlertCandidate> capacityCommitted(const AlertRule& rule, const SwarmSnapshot& s) {
    int64_t total = 0;
    int64_t reserved = 0;
    for (const SwarmNode& node : s.nodes) {
        // Nodes that cannot take new tasks add neither capacity nor reservations, so draining a
        // node can raise the ratio of the rest.
        if (node.state != NodeState::Ready || node.availability != NodeAvailability::Active) continue;
        total += node.nanoCpus;
        reserved += node.reservedNanoCpus;
    }
    // A total below 1 would make the division meaningless.
    if (s.nodes.empty() || total < 1) return std::nullopt;
    const double ratio = static_cast<double>(reserved) / static_cast<double>(total);
    // The threshold is a ratio and must be exceeded: 9 of 10 CPUs reserved gives 0.9, which fires
    // at 0.8 but not at 0.9.
    if (rule.threshold >= ratio) return std::nullopt;
    const double percent = ratio * 100.0;
    char buffer[32];
    // Near-whole percentages lose their decimals: 85 prints as "85", 85.5 as "85.50".
    std::snprintf(buffer, sizeof buffer, std::fabs(percent - std::round(percent)) < 0.001 ? "%.0f" : "%.2f", percent);
    return clusterCandidate(ratio, std::string(buffer) + "% of schedulable CPU is committed");
}

// Measured as time since the last good poll, and only over a poll that failed: a snapshot that was just read is
// itself the last good poll.
std::optional<AlertCandidate> collectorUnreachable(const AlertRule& rule, const SwarmSnapshot& s,
                                                   const ClusterPollTimes& times) {
    if (s.status != SnapshotStatus::Failed) return std::nullopt;
    // Clamped so that a clock set back gives no negative time.
    const int64_t elapsedMs = std::max<int64_t>(0, times.nowMs - times.lastGoodPollMs);
    // Reaching the threshold is enough: at 60 seconds, 59,999 ms raises nothing and 60,000 ms
    // does.
    if (elapsedMs < secondsToMs(rule.threshold)) return std::nullopt;
    return clusterCandidate(static_cast<double>(elapsedMs / 1000),
                            s.error.empty() ? "the cluster is not answering" : s.error);
}

// The version that the most nodes run; nodes that report none are not counted. The map is sorted
// by text and only a higher count replaces the best, so in a tie the version that sorts first
// wins, whatever the order of the nodes.
std::string usualEngineVersion(const SwarmSnapshot& s) {
    std::map<std::string, int> counts;
    for (const SwarmNode& node : s.nodes)
        if (!node.engineVersion.empty()) ++counts[node.engineVersion];
    std::string usual;
    int best = 0;
    for (const auto& [version, count] : counts)
        if (count > best) {
            best = count;
            usual = version;
        }
    return usual;
}

// The summary doubles as the verdict: no text means that the condition does not hold for this
// node. usualVersion matters only for the version skew.
std::optional<std::string> nodeSummary(ConditionKind kind, const SwarmNode& node, const std::string& usualVersion) {
    switch (kind) {
    case ConditionKind::NodeDown:
        if (node.state == NodeState::Down || node.state == NodeState::Disconnected)
            return "node " + node.hostname + " is " + nodeStateTitle(static_cast<int32_t>(node.state));
        break;
    case ConditionKind::NodeUnreachableManager:
        if (node.isManager && node.reachability == NodeReachability::Unreachable)
            return "manager " + node.hostname + " is unreachable";
        break;
    case ConditionKind::NodeDrained:
        if (node.availability == NodeAvailability::Drain || node.availability == NodeAvailability::Pause)
            return "node " + node.hostname + " is " + nodeAvailabilityName(static_cast<int32_t>(node.availability));
        break;
    case ConditionKind::NodeEngineVersionSkew:
        // A node without a version is not called skewed, nor is any node when the usual version is
        // unknown.
        if (!node.engineVersion.empty() && !usualVersion.empty() && node.engineVersion != usualVersion)
            return "node " + node.hostname + " runs engine " + node.engineVersion + ", cluster is on " + usualVersion;
        break;
    default: break;
    }
    return std::nullopt;
}

using TaskList = std::vector<int32_t>;

// Names the one node that all tasks not running are on, so that an alert can be tied to it. Tasks
// without a node are skipped, and a second node makes the answer empty.
std::string nodeLabelOf(const SwarmSnapshot& s, const TaskList& tasks) {
    std::string label;
    for (int32_t i : tasks) {
        const SwarmTask& task = s.tasks[static_cast<size_t>(i)];
        if (task.currentState == TaskState::Running) continue;
        // A task that has only an id is compared by that id, so it does not match another task's
        // node name.
        const std::string& here = task.nodeName.empty() ? task.nodeId : task.nodeName;
        if (here.empty()) continue;
        if (label.empty())
            label = here;
        else if (label != here)
            return {};
    }
    return label;
}

// The set may hold names and ids side by side, as drainingNodeNames builds it, so both are looked
// up.
bool onNodes(const SwarmSnapshot& s, const TaskList& tasks, const std::set<std::string>& nodes) {
    if (nodes.empty()) return false;
    for (int32_t i : tasks) {
        const SwarmTask& task = s.tasks[static_cast<size_t>(i)];
        if ((!task.nodeName.empty() && nodes.count(task.nodeName)) || (!task.nodeId.empty() && nodes.count(task.nodeId)))
            return true;
    }
    return false;
}

// Scans all tasks for one service. This suits the single-service calls at the end; for a loop over
// services, ServiceTaskIndex avoids a full scan each time.
TaskList tasksOfService(const SwarmSnapshot& s, const SwarmService& service) {
    TaskList tasks;
    for (size_t i = 0; i < s.tasks.size(); ++i)
        if (belongsTo(s.tasks[i], service)) tasks.push_back(static_cast<int32_t>(i));
    return tasks;
}

std::optional<int64_t> updateStartTicks(const std::string& text) {
    // "2024-01-02T03:04:05" has 19 characters; shorter text cannot hold a full date and time.
    if (text.size() < 19) return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Text after the seconds, such as a fraction or a zone, is not read.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6)
        return std::nullopt;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, whereas mktime would shift them by the machine's time zone.
    // "1970-01-01T00:01:00" gives 60 seconds, or 600,000,000 ticks.
    const time_t seconds = timegm(&tm);
    if (seconds == static_cast<time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(seconds) * kTicksPerSecond;
}

// Marks the candidate instead of dropping it, so the caller still sees the condition. An update is
// checked first and wins over a drain.
void graceCheck(AlertCandidate& candidate, const AlertRule& rule, const SwarmService& service,
                const SwarmSnapshot& snapshot, const TaskList& tasks, const std::set<std::string>& draining) {
    if (rule.suppressDuringUpdate &&
        (service.updateState == UpdateState::Updating || service.updateState == UpdateState::RollbackStarted)) {
        candidate.graceSuppressed = true;
        candidate.graceLabel = "update grace";
        // Stays empty when the service's text cannot be read as a time.
        candidate.graceStart = updateStartTicks(service.updateStartedAt);
        return;
    }
    if (rule.suppressDuringNodeDrain && onNodes(snapshot, tasks, draining)) {
        candidate.graceSuppressed = true;
        candidate.graceLabel = "drain grace";
        // The snapshot does not say when a drain began, so there is no start to give.
        candidate.graceStart.reset();
    }
}

// Per service of the snapshot: how many tasks ended within the rule's window, and how many of those failed or ended
// without being asked to. Endings of services no longer in the snapshot are left out.
struct WindowEndings {
    int32_t ended = 0;
    int32_t failed = 0;
    int32_t unrequested = 0;
};

std::vector<WindowEndings> endingsInWindow(const AlertRule& rule, const SwarmSnapshot& s,
                                           const ServiceMeasureInputs& inputs) {
    // One entry for each service, in snapshot order, so measureService can use the service index
    // directly. Without observations or a window the counts stay zero and the two conditions based
    // on them do not fire.
    std::vector<WindowEndings> perService(s.services.size());
    if (inputs.observations == nullptr || rule.windowSec <= 0) return perService;
    std::unordered_map<std::string, size_t> byId;
    std::unordered_map<std::string, size_t> byName;
    for (size_t i = 0; i < s.services.size(); ++i) {
        // try_emplace keeps the first service when two share an id or a name.
        if (!s.services[i].id.empty()) byId.try_emplace(s.services[i].id, i);
        if (!s.services[i].name.empty()) byName.try_emplace(s.services[i].name, i);
    }
    // Widened before multiplying, as a long window in milliseconds would overflow 32 bits.
    const int64_t since = inputs.nowMs - static_cast<int64_t>(rule.windowSec) * 1000;
    for (const auto& [id, ending] : inputs.observations->endings) {
        // The window excludes its start and includes now: with now at 1,000,000 ms and 300
        // seconds, an ending at 700,000 is out and one at 700,001 is in.
        if (ending.atMs <= since || ending.atMs > inputs.nowMs) continue;
        size_t service = 0;
        // The id decides; the name is tried only when no service in the snapshot has that id.
        if (const auto id = byId.find(ending.serviceId); id != byId.end())
            service = id->second;
        else if (const auto named = byName.find(ending.serviceName); named != byName.end())
            service = named->second;
        else
            continue;
        WindowEndings& w = perService[service];
        // The counts overlap: a failed task is also unrequested, while one that completed by
        // itself is unrequested but not failed.
        ++w.ended;
        if (ending.failed) ++w.failed;
        if (!ending.requested) ++w.unrequested;
    }
    return perService;
}

// Holds references only, so it must not outlive the serviceCandidates call that fills it.
struct ServiceContext {
    const AlertRule& rule;
    const SwarmSnapshot& snapshot;
    const ServiceMeasureInputs& inputs;
    const std::vector<WindowEndings>& endings;
};

// Gives a value and a summary if the rule's condition holds for the service, else nothing. The
// key, the subject and the grace marks are added by serviceCandidates.
std::optional<AlertCandidate> measureService(const ServiceContext& ctx, size_t index, const ReplicaCounts& counts,
                                             const TaskList& tasks) {
    const SwarmService& service = ctx.snapshot.services[index];
    const std::string& name = service.name;
    const double t = ctx.rule.threshold;
    AlertCandidate c;
    switch (static_cast<ConditionKind>(ctx.rule.condition)) {
    case ConditionKind::ServiceReplicasBelowDesired: {
        // A service that wants no replicas cannot be short of them, and the division below needs a
        // positive count.
        if (counts.desired <= 0) return std::nullopt;
        // A threshold of zero or less means that any missing replica counts: 3 of 4 is 0.75, below
        // 1.0. With a threshold of 0.5, 2 of 4 does not fire, as the ratio must be below it.
        const double limit = t <= 0 ? 1.0 : t;
        const double ratio = static_cast<double>(counts.running) / counts.desired;
        if (!(ratio < limit)) return std::nullopt;
        c.value = ratio;
        c.summary = name + ": " + std::to_string(counts.running) + "/" + std::to_string(counts.desired) + " running";
        return c;
    }
    case ConditionKind::ServiceNoRunningReplicas:
        if (counts.desired < 1 || counts.running != 0) return std::nullopt;
        c.value = counts.desired;
        c.summary = name + " has no running replicas";
        return c;
    case ConditionKind::ServiceTaskFailureRate: {
        // The failed share of the tasks that ended within the window, against a ratio.
        const WindowEndings& w = ctx.endings[index];
        // Failures are counted among the endings, so a non-zero failed count means that ended is
        // not zero. 2 failures in 5 endings give 0.4, above a threshold of 0.25.
        if (w.failed == 0 || !(static_cast<double>(w.failed) / w.ended > t)) return std::nullopt;
        c.value = w.failed;
        c.summary = name + ": " + std::to_string(w.failed) + " task failure(s)";
        return c;
    }
    case ConditionKind::ServiceUpdateStuck:
        if (service.updateState != UpdateState::Paused && service.updateState != UpdateState::RollbackPaused)
            return std::nullopt;
        c.value = 1;
        c.summary = name + " update is paused";
        if (!service.updateMessage.empty()) c.summary += " \u2014 " + service.updateMessage;
        c.severityOverride = static_cast<int32_t>(Severity::Critical);
        return c;
    case ConditionKind::ServiceUpdateFailed:
        if (service.updateState != UpdateState::RollbackStarted && service.updateState != UpdateState::RollbackCompleted)
            return std::nullopt;
        c.value = 1;
        c.summary = name + " update rolled back";
        c.severityOverride = static_cast<int32_t>(Severity::Critical);
        return c;
    case ConditionKind::ServiceImageDrift: {
        if (service.image.empty()) return std::nullopt;
        int32_t drifted = 0;
        for (int32_t i : tasks) {
            const SwarmTask& task = ctx.snapshot.tasks[static_cast<size_t>(i)];
            if (task.currentState == TaskState::Running && !task.image.empty() && task.image != service.image)
                ++drifted;
        }
        // The threshold is the number of drifted replicas tolerated: 1.9 is cut to 1, so the
        // second one raises the alert.
        if (drifted <= truncated(t)) return std::nullopt;
        c.value = drifted;
        c.summary = name + ": " + std::to_string(drifted) + " replica(s) not on " + service.image;
        return c;
    }
    case ConditionKind::TaskRestartStorm: {
        // Tasks that ended on their own within the window; stops the orchestrator asked for (an update, a scale
        // down, a drain) and history rows older than monitoring are not restarts.
        const int32_t restarts = ctx.endings[index].unrequested;
        // Here the threshold is the number that triggers: at 3, the third ending fires. Zero or
        // less switches the condition off, and 0.5 is cut to 0, so a single ending is enough.
        if (t <= 0 || restarts == 0 || restarts < truncated(t)) return std::nullopt;
        c.value = restarts;
        c.summary = name + ": " + std::to_string(restarts) + " task(s) restarting";
        return c;
    }
    case ConditionKind::TaskStuckPending: {
        // Tasks of the service waiting for at least the threshold's seconds since they were first seen waiting.
        if (ctx.inputs.observations == nullptr) return std::nullopt;
        const auto& since = ctx.inputs.observations->waitingSinceMs;
        const int64_t limitMs = secondsToMs(t);
        int32_t stuck = 0;
        for (int32_t i : tasks) {
            const SwarmTask& task = ctx.snapshot.tasks[static_cast<size_t>(i)];
            if (!isWaitingState(task.currentState)) continue;
            // Waiting times come from observeTasks; a task it has not recorded is not counted as
            // stuck.
            const auto it = since.find(task.id);
            if (it != since.end() && ctx.inputs.nowMs - it->second >= limitMs) ++stuck;
        }
        if (stuck == 0) return std::nullopt;
        c.value = stuck;
        c.summary = name + ": " + std::to_string(stuck) + " task(s) stuck pending";
        return c;
    }
    case ConditionKind::TaskRejected: {
        int32_t rejected = 0;
        // Points into the snapshot, which outlives this call, so the text is copied only if it is
        // used.
        const std::string* firstError = nullptr;
        for (int32_t i : tasks) {
            const SwarmTask& task = ctx.snapshot.tasks[static_cast<size_t>(i)];
            if (task.currentState != TaskState::Rejected) continue;
            if (rejected++ == 0) firstError = &task.error;
        }
        // At least one rejected task is needed even if the threshold is zero or negative.
        if (rejected < std::max<int64_t>(1, truncated(t))) return std::nullopt;
        c.value = rejected;
        c.summary = name + ": " + std::to_string(rejected) + " task(s) rejected";
        if (firstError != nullptr && !firstError->empty()) c.summary += " \u2014 " + *firstError;
        return c;
    }
    default: return std::nullopt;
    }
}

// The update conditions are exempt because grace would hide what they report: a started rollback
// makes ServiceUpdateFailed fire and is also a state in which graceCheck suppresses.
bool graceApplies(ConditionKind kind) {
    return kind != ConditionKind::ServiceUpdateStuck && kind != ConditionKind::ServiceUpdateFailed;
}

// Compares by id, so a service removed and created again under the same name with a new id is
// reported as gone. Without an earlier snapshot there is nothing to compare.
std::vector<AlertCandidate> missingServices(const SwarmSnapshot& snapshot, const SwarmSnapshot* previous) {
    std::vector<AlertCandidate> candidates;
    if (previous == nullptr) return candidates;
    std::unordered_set<std::string> present;
    for (const SwarmService& service : snapshot.services) present.insert(service.id);
    for (const SwarmService& gone : previous->services) {
        if (present.count(gone.id)) continue;
        AlertCandidate c;
        c.instanceKey = serviceKey(gone);
        c.value = 1.0;
        c.summary = gone.name + " no longer exists";
        candidates.push_back(std::move(c));
    }
    return candidates;
}

} // namespace

// Carries task history from one snapshot to the next: when each waiting task was first seen
// waiting, and when each ending was noticed. Times are those of the poll, not of the task itself.
void observeTasks(TaskObservations& observations, const SwarmSnapshot& snapshot, int64_t nowMs, int64_t keepMs) {
    std::unordered_map<std::string, int64_t> waiting;
    std::unordered_set<std::string> finished;
    for (const SwarmTask& task : snapshot.tasks) {
        if (task.id.empty()) continue;
        if (isFinishedState(task.currentState)) {
            finished.insert(task.id);
            // The first call only records which tasks are already finished; otherwise old history
            // rows would all count as ending now. Later, a finished id that the last record lacks
            // is a new ending, and try_emplace keeps the time at which it was first noticed.
            if (observations.primed && observations.finishedIds.count(task.id) == 0)
                observations.endings.try_emplace(
                    task.id, TaskObservations::Ending{nowMs, task.serviceId, task.serviceName,
                                                      isFailedState(task.currentState),
                                                      task.currentState == TaskState::Shutdown ||
                                                          task.currentState == TaskState::Remove});
        } else if (task.currentState != TaskState::Running) {
            // A task first seen at 10,000 ms and still waiting at 40,000 keeps 10,000, so a
            // 30-second limit is reached.
            const auto seen = observations.waitingSinceMs.find(task.id);
            waiting.emplace(task.id, seen != observations.waitingSinceMs.end() ? seen->second : nowMs);
        }
    }
    // Replacing the whole map forgets tasks that have started, ended or vanished; one that waits
    // again later starts from zero.
    observations.waitingSinceMs = std::move(waiting);
    // A poll that came back without tasks says nothing about which tasks ended; keep what the last one said so that
    // its finished rows are not taken for new endings later.
    if (!snapshot.tasks.empty() || !observations.primed) observations.finishedIds = std::move(finished);
    observations.primed = true;
    // endingsInWindow cannot count what is erased here, so keepMs must cover the longest rule
    // window in use.
    std::erase_if(observations.endings, [&](const auto& item) { return nowMs - item.second.atMs > keepMs; });
}

// Sorts tasks under their services in one pass, matching by id or name as belongsTo does. Stores
// positions and a pointer to the snapshot, so the snapshot must stay alive and its task list
// unchanged while the index is used.
ServiceTaskIndex::ServiceTaskIndex(const SwarmSnapshot& snapshot)
    : snapshot_(&snapshot), tasksByService_(snapshot.services.size()) {
    std::unordered_map<std::string, std::vector<int32_t>> byId;
    std::unordered_map<std::string, std::vector<int32_t>> byName;
    for (size_t i = 0; i < snapshot.services.size(); ++i) {
        const SwarmService& service = snapshot.services[i];
        // Lists rather than single positions, because services that share an id or a name each get
        // the task.
        if (!service.id.empty()) byId[service.id].push_back(static_cast<int32_t>(i));
        if (!service.name.empty()) byName[service.name].push_back(static_cast<int32_t>(i));
    }
    for (size_t t = 0; t < snapshot.tasks.size(); ++t) {
        const SwarmTask& task = snapshot.tasks[t];
        const auto ids = byId.find(task.serviceId);
        if (ids != byId.end())
            for (int32_t s : ids->second) tasksByService_[static_cast<size_t>(s)].push_back(static_cast<int32_t>(t));
        const auto names = byName.find(task.serviceName);
        if (names == byName.end()) continue;
        // A service already matched by id is skipped here, or the task would be listed twice and
        // counted double.
        for (int32_t s : names->second)
            if (snapshot.services[static_cast<size_t>(s)].id.empty() ||
                snapshot.services[static_cast<size_t>(s)].id != task.serviceId)
                tasksByService_[static_cast<size_t>(s)].push_back(static_cast<int32_t>(t));
    }
}

// Throws for an index beyond the snapshot's services. The reference is valid as long as the index
// object lives.
const std::vector<int32_t>& ServiceTaskIndex::tasksOf(size_t serviceIndex) const {
    return tasksByService_.at(serviceIndex);
}

std::vector<AlertCandidate> clusterCandidates(const AlertRule& rule, const SwarmSnapshot& snapshot,
                                              const ClusterPollTimes& times) {
    std::optional<AlertCandidate> c;
    switch (static_cast<ConditionKind>(rule.condition)) {
    case ConditionKind::ClusterQuorumLost: c = quorumLost(snapshot); break;
    case ConditionKind::ClusterNoLeader: c = noLeader(snapshot); break;
    case ConditionKind::ClusterCapacityCommitted: c = capacityCommitted(rule, snapshot); break;
    case ConditionKind::CollectorUnreachable: c = collectorUnreachable(rule, snapshot, times); break;
    default: break;
    }
    if (!c) return {};
    return {std::move(*c)};
}

std::vector<AlertCandidate> nodeCandidates(const AlertRule& rule, const SwarmSnapshot& snapshot) {
    const auto kind = static_cast<ConditionKind>(rule.condition);
    std::vector<AlertCandidate> candidates;
    // Relies on the order of the enum: the node conditions must stay together, with NodeDown first
    // and NodeEngineVersionSkew last.
    if (kind < ConditionKind::NodeDown || kind > ConditionKind::NodeEngineVersionSkew) return candidates;
    const std::string usual = kind == ConditionKind::NodeEngineVersionSkew ? usualEngineVersion(snapshot) : "";
    for (const SwarmNode& node : snapshot.nodes) {
        auto summary = nodeSummary(kind, node, usual);
        if (!summary) continue;
        AlertCandidate c;
        c.instanceKey = node.hostname;
        c.subject = node.hostname;
        c.value = 1.0;
        c.summary = std::move(*summary);
        candidates.push_back(std::move(c));
    }
    return candidates;
}

std::vector<AlertCandidate> serviceCandidates(const AlertRule& rule, const SwarmSnapshot& snapshot,
                                              const SwarmSnapshot* previous,
                                              const std::unordered_map<std::string, ReplicaCounts>& replicas,
                                              const std::set<std::string>& drainingNodes, bool groupByNode,
                                              const ServiceMeasureInputs& inputs) {
    const auto kind = static_cast<ConditionKind>(rule.condition);
    if (conditionScopeOf(rule.condition) != ConditionScope::Service) return {};
    // Handled apart, as the missing services are not in the snapshot that the loop below walks;
    // they get no subject and no grace check.
    if (kind == ConditionKind::ServiceMissing) return missingServices(snapshot, previous);
    std::optional<ServiceTaskIndex> ownIndex;
    const ServiceTaskIndex* index = inputs.taskIndex;
    // A supplied index is used only if it was built from this very snapshot object, since its
    // positions would point at the wrong tasks in another. Otherwise one is built here and kept in
    // ownIndex until the return.
    if (index == nullptr || &index->snapshot() != &snapshot) index = &ownIndex.emplace(snapshot);
    // Conditions that do not need endings still get one zeroed entry per service, so the vector
    // has the same length in both cases.
    const auto endings = kind == ConditionKind::ServiceTaskFailureRate || kind == ConditionKind::TaskRestartStorm
                             ? endingsInWindow(rule, snapshot, inputs)
                             : std::vector<WindowEndings>(snapshot.services.size());
    const ServiceContext ctx{rule, snapshot, inputs, endings};
    std::vector<AlertCandidate> candidates;
    for (size_t i = 0; i < snapshot.services.size(); ++i) {
        const SwarmService& service = snapshot.services[i];
        // Replica counts are looked up by service id; a service without an entry gets default
        // counts.
        const auto counted = replicas.find(service.id);
        const ReplicaCounts counts = counted != replicas.end() ? counted->second : ReplicaCounts{};
        const TaskList& tasks = index->tasksOf(i);
        auto c = measureService(ctx, i, counts, tasks);
        if (!c) continue;
        c->instanceKey = serviceKey(service);
        // The subject is set only when grouping by node, and stays empty if the service's tasks
        // that are not running are spread over several nodes.
        if (groupByNode) c->subject = nodeLabelOf(snapshot, tasks);
        if (graceApplies(kind)) graceCheck(*c, rule, service, snapshot, tasks, drainingNodes);
        candidates.push_back(std::move(*c));
    }
    return candidates;
}

// Paused nodes count as draining too. Both name and id go in, because a task may carry only one of
// them.
std::set<std::string> drainingNodeNames(const SwarmSnapshot& snapshot) {
    std::set<std::string> names;
    for (const SwarmNode& node : snapshot.nodes) {
        if (node.availability != NodeAvailability::Drain && node.availability != NodeAvailability::Pause) continue;
        if (!node.hostname.empty()) names.insert(node.hostname);
        if (!node.id.empty()) names.insert(node.id);
    }
    return names;
}

std::string serviceNodeLabel(const SwarmSnapshot& snapshot, const SwarmService& service) {
    return nodeLabelOf(snapshot, tasksOfService(snapshot, service));
}

// Does the grace check for one service outside serviceCandidates. It can only set the marks: a
// candidate that arrives suppressed stays so when no grace applies.
void applyGraceCheck(AlertCandidate& candidate, const AlertRule& rule, const SwarmService& service,
                     const SwarmSnapshot& snapshot, const std::set<std::string>& drainingNodes) {
    graceCheck(candidate, rule, service, snapshot, tasksOfService(snapshot, service), drainingNodes);
}

bool hasTaskOnNodes(const SwarmSnapshot& snapshot, const SwarmService& service, const std::set<std::string>& nodes) {
    return onNodes(snapshot, tasksOfService(snapshot, service), nodes);
}

} // namespace ovrin::swarm
