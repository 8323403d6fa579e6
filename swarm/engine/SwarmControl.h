#pragma once

#include "swarm/engine/SwarmControlTypes.h"
#include "swarm/engine/SwarmMetrics.h"
#include "swarm/engine/SwarmSnapshot.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Control actions on a cluster (scale, redeploy, roll back and remove a service; drain, pause, activate, promote and
// demote a node): the command lines, the controller that refuses or runs them with an audit trail, the texts the
// dashboard shows around them, and the pending intents that wait for a snapshot to show an action done.

namespace ovrin::swarm {

class SwarmStore;
struct AuditEntry;

class SwarmController {
public:
    struct ExecResult {
        bool ok = false;
        bool readOnly = false;
        int32_t exitCode = -1;
        std::string stdoutText;
        // In the result of run: the message for the user whenever ok is false.
        std::string stderrText;
        int64_t durationMs = 0;
    };

    // Runs a command on a cluster (cluster def id, command line, time-out in ms); fills ok, exitCode and the texts.
    using ExecFn = std::function<ExecResult(const std::string& clusterDefId, const std::string& command, int timeoutMs)>;

    explicit SwarmController(SwarmStore* store);
    SwarmController(const SwarmController&) = delete;
    SwarmController& operator=(const SwarmController&) = delete;

    void setExecFunction(ExecFn exec);
    void setAllowControl(const std::string& clusterDefId, bool allow);
    void setControlAllowed(const std::string& clusterDefId, bool allow) { setAllowControl(clusterDefId, allow); }
    bool controlAllowed(const std::string& clusterDefId) const;
    // Empty when control is allowed on the action's cluster, else the sentence that explains the refusal.
    std::string checkControlAllowed(const ControlAction& action) const;

    // Refuses, or runs the action's command through the exec function; logs and audits every attempt. Blocks for
    // the length of the command: call it on a worker thread. The maps are read under the controller's lock, so the
    // UI thread may change them meanwhile.
    ExecResult run(const ControlAction& action);

    // The host the cluster's commands go through, as written into audit rows.
    std::string viaNode(const std::string& clusterDefId) const;
    void setViaNode(const std::string& clusterDefId, const std::string& host);

private:
    void recordOutcome(const ControlAction& action, const ExecResult& result, bool blocked);
    void appendAudit(const ControlAction& action, const ExecResult& result, bool blocked);
    AuditEntry auditEntry(const ControlAction& action, const ExecResult& result, bool blocked) const;

    SwarmStore* store_ = nullptr;
    ExecFn exec_;
    std::map<std::string, bool> allowControl_;
    std::map<std::string, std::string> viaNodes_;
    mutable std::mutex mutex_;
};

struct ControlRunResult {
    bool ok = false;
    std::string message;
};

// Runs a confirmed action through the controller (which refuses read-only clusters): ok, or the sentence for the
// user.
ControlRunResult runControlAction(SwarmController& controller, const ControlAction& action);

// The command line of an action. `dockerTarget` is the service's Docker name or the node's ID; it is single-quoted
// for the remote shell. The docker command is put in as it is written (for example "sudo -n docker").
std::string buildControlCommand(int32_t kind, const std::string& dockerCommand, const std::string& dockerTarget,
                                int32_t replicas);
std::string controlActionId(int32_t kind);
std::string controlActionTitle(int32_t kind);
bool isDangerousAction(int32_t kind);
// Drain, pause, activate, promote and demote act on a node; the others on a service.
bool isNodeAction(int32_t kind);

// Actions as the dashboard builds them: the target is the service's display name ("stack/name", or the name alone)
// or the node's host name; the command and the pending intent name the service by its Docker name and the node by
// its ID.
ControlAction makeServiceAction(int32_t kind, const std::string& clusterDefId, const std::string& clusterName,
                                const std::string& dockerCommand, const SwarmService& service, int32_t replicas = 0);
ControlAction makeNodeAction(int32_t kind, const std::string& clusterDefId, const std::string& clusterName,
                             const std::string& dockerCommand, const SwarmNode& node);

// The node the cluster is polled through is known by the snapshot's local node ID; `viaHost` (the candidate's host)
// decides only for a snapshot without one.
std::string demoteBlockReason(const SwarmNode& node, const std::string& viaHost, const SwarmSnapshot& snapshot);
std::string rollbackUnavailableReason(const SwarmService& service);
std::string scaleUnavailableReason(const SwarmService& service);

const SwarmNode* findNodeByHostname(const SwarmSnapshot& snapshot, const std::string& hostname);
const SwarmNode* findNodeById(const SwarmSnapshot& snapshot, const std::string& id);
const SwarmService* findServiceByKey(const SwarmSnapshot& snapshot, const std::string& key);
// Docker keeps service names unique within a swarm.
const SwarmService* findServiceByName(const SwarmSnapshot& snapshot, const std::string& name);

// What an intent is kept and looked up under: its action's Docker target (a service's name, a node's ID), or its
// target when it has none.
std::string intentKey(const PendingIntent& intent);

// What a successful action is expected to bring about; none for a redeploy or an unknown kind.
std::optional<PendingIntent> makePendingIntent(const ControlAction& action, const SwarmSnapshot& snapshot,
                                               int64_t nowNs, int64_t watchSec);
// Why an intent may not have converged: the node's message, the service's first task error or update message.
std::string intentDetail(const PendingIntent& intent, const SwarmSnapshot& snapshot);

struct ExpiredIntent {
    PendingIntent intent;
    std::string detail;
};

struct IntentEvaluation {
    std::vector<PendingIntent> converged;
    std::vector<ExpiredIntent> expired;
};

// The pending intents of one cluster, one per service or node (intentKey).
class PendingIntentBook {
public:
    // Replaces an intent with the same key.
    void put(const PendingIntent& intent);
    const PendingIntent* find(const std::string& key) const;
    // Takes out the intents the snapshot shows done and those whose deadline has passed, both in key order.
    IntentEvaluation evaluate(const SwarmSnapshot& snapshot, int64_t nowNs);

    bool empty() const { return intents_.empty(); }
    std::size_t size() const { return intents_.size(); }
    void clear() { intents_.clear(); }

    int64_t convergeWatchSec() const { return convergeWatchSec_; }
    void setConvergeWatchSec(int64_t sec) { convergeWatchSec_ = sec; }

private:
    std::map<std::string, PendingIntent> intents_;
    int64_t convergeWatchSec_ = 90;
};

} // namespace ovrin::swarm
