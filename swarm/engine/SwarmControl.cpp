/*
 * Turns a chosen service or node into a docker command line with its texts, then watches later
 * snapshots for the effect. makeServiceAction and makeNodeAction fill a ControlAction,
 * makePendingIntent derives from it the state to wait for, and PendingIntentBook holds that intent
 * until evaluate finds it converged or past its deadline. The free functions work from their
 * arguments alone, while the book keeps its intents between calls and takes no lock, so a change
 * to a book must not overlap another call on it. The times given to makePendingIntent and evaluate
 * must come from the same clock, in nanoseconds.
 */
#include "swarm/engine/SwarmControl.h"

#include "swarm/engine/SwarmCollector.h"

namespace ovrin::swarm {

namespace {

ControlActionKind kindOf(int32_t kind) {
    if (kind < 0 || kind > 7) return ControlActionKind::Remove;
    return static_cast<ControlActionKind>(kind);
}

// A Docker name, when the intent has one, decides alone: if it matches nothing the result is null,
// with no second try through the target. The key lookup serves only intents without a Docker name.
const SwarmService* findServiceForIntent(const SwarmSnapshot& snapshot, const PendingIntent& intent) {
    if (!intent.dockerTarget.empty()) return findServiceByName(snapshot, intent.dockerTarget);
    return findServiceByKey(snapshot, intent.target);
}

// Prefers the ID because several swarm nodes can share a hostname. A node that left and rejoined
// under a new ID is therefore not taken for the one the action was aimed at.
const SwarmNode* findNodeForIntent(const SwarmSnapshot& snapshot, const PendingIntent& intent) {
    if (!intent.dockerTarget.empty()) return findNodeById(snapshot, intent.dockerTarget);
    return findNodeByHostname(snapshot, intent.target);
}

// Compares the snapshot with the state the intent waits for. A missing node or service counts as
// not converged, except for Remove, so such an intent stays in the book until its deadline.
bool intentConverged(const PendingIntent& intent, const SwarmSnapshot& snapshot) {
    const ControlActionKind kind = static_cast<ControlActionKind>(intent.kind);
    if (isNodeAction(intent.kind)) {
        const SwarmNode* node = findNodeForIntent(snapshot, intent);
        if (node == nullptr) return false;
        if (kind == ControlActionKind::Promote) return node->isManager;
        if (kind == ControlActionKind::Demote) return !node->isManager;
        return static_cast<int32_t>(node->availability) == intent.expectedAvailability;
    }
    const SwarmService* service = findServiceForIntent(snapshot, intent);
    // Must come before the null check below, because for a removal the missing service is the
    // success; in the other order a removal could never converge.
    if (kind == ControlActionKind::Remove) return service == nullptr;
    if (service == nullptr) return false;
    if (kind == ControlActionKind::Scale) {
        // Desired and running must both match. Scaling from 5 to 2, a snapshot with desired 2 and
        // running 4 is still pending, and one with 2 and 2 is done. A service without an entry in
        // the counts is pending too.
        const auto counts = countReplicasByService(snapshot);
        const auto entry = counts.find(service->id);
        return entry != counts.end() && entry->second.desired == intent.expectedReplicas &&
               entry->second.running == intent.expectedReplicas;
    }
    if (kind == ControlActionKind::Rollback)
        return service->updateState == UpdateState::None || service->updateState == UpdateState::Completed ||
               service->updateState == UpdateState::RollbackCompleted;
    return true;
}

} // namespace

// ---- Commands and texts -------------------------------------------------------------------------------------------

std::string buildControlCommand(int32_t kind, const std::string& dockerCommand, const std::string& dockerTarget,
                                int32_t replicas) {
    const std::string target = shellQuote(dockerTarget);
    switch (kindOf(kind)) {
    case ControlActionKind::Scale:
        // With docker, web and 3 this gives docker service scale 'web'=3 --detach; the shell joins
        // the quoted and the bare part into the single argument web=3.
        return dockerCommand + " service scale " + target + "=" + std::to_string(replicas) + " --detach";
    // With --detach docker returns without waiting for the tasks to settle, so a successful exit
    // means the request was accepted, not that the service has converged.
    case ControlActionKind::Redeploy: return dockerCommand + " service update --force --detach " + target;
    case ControlActionKind::Rollback: return dockerCommand + " service rollback --detach " + target;
    case ControlActionKind::Drain: return dockerCommand + " node update --availability drain " + target;
    case ControlActionKind::Pause: return dockerCommand + " node update --availability pause " + target;
    case ControlActionKind::Activate: return dockerCommand + " node update --availability active " + target;
    case ControlActionKind::Promote: return dockerCommand + " node promote " + target;
    case ControlActionKind::Demote: return dockerCommand + " node demote " + target;
    // Remove leaves the switch for the return after it, which gives the function a result on every
    // path.
    case ControlActionKind::Remove: break;
    }
    return dockerCommand + " service rm " + target;
}

std::string controlActionId(int32_t kind) {
    switch (kindOf(kind)) {
    case ControlActionKind::Scale: return "scale";
    case ControlActionKind::Redeploy: return "redeploy";
    case ControlActionKind::Rollback: return "rollback";
    case ControlActionKind::Drain: return "drain";
    case ControlActionKind::Pause: return "pause";
    case ControlActionKind::Activate: return "activate";
    case ControlActionKind::Promote: return "promote";
    case ControlActionKind::Demote: return "demote";
    case ControlActionKind::Remove: break;
    }
    return "remove";
}

std::string controlActionTitle(int32_t kind) {
    switch (kindOf(kind)) {
    case ControlActionKind::Scale: return "Scale service";
    case ControlActionKind::Redeploy: return "Force redeploy";
    case ControlActionKind::Rollback: return "Roll back service";
    case ControlActionKind::Drain: return "Drain node";
    case ControlActionKind::Pause: return "Pause node";
    case ControlActionKind::Activate: return "Activate node";
    case ControlActionKind::Promote: return "Promote to manager";
    case ControlActionKind::Demote: return "Demote to worker";
    case ControlActionKind::Remove: break;
    }
    return "Remove service";
}

bool isDangerousAction(int32_t kind) {
    switch (kindOf(kind)) {
    case ControlActionKind::Rollback:
    case ControlActionKind::Drain:
    case ControlActionKind::Demote:
    case ControlActionKind::Remove: return true;
    default: return false;
    }
}

// A range test on the raw number: it relies on the node kinds standing next to each other in the
// enum, from Drain to Demote. A service kind inserted between them would be looked up as a node by
// intentConverged and intentDetail.
bool isNodeAction(int32_t kind) {
    return kind >= static_cast<int32_t>(ControlActionKind::Drain) &&
           kind <= static_cast<int32_t>(ControlActionKind::Demote);
}

ControlAction makeServiceAction(int32_t kind, const std::string& clusterDefId, const std::string& clusterName,
                                const std::string& dockerCommand, const SwarmService& service, int32_t replicas) {
    ControlAction action;
    action.kind = kind;
    action.clusterDefId = clusterDefId;
    action.clusterName = clusterName;
    action.target = serviceDisplayName(service);
    action.dockerTarget = service.name;
    action.dockerCommand = dockerCommand;
    action.replicas = replicas;
    // The command is finished text from here on; changing kind, replicas or dockerTarget on the
    // action afterwards does not alter it. The replica count enters the text only for Scale.
    action.command = buildControlCommand(kind, dockerCommand, action.dockerTarget, replicas);
    action.dangerous = isDangerousAction(kind);
    return action;
}

// Expects a node kind: the kind is not checked, and a service kind would put the node's ID into a
// service command. The 0 passed as replicas is unused by the node commands.
ControlAction makeNodeAction(int32_t kind, const std::string& clusterDefId, const std::string& clusterName,
                             const std::string& dockerCommand, const SwarmNode& node) {
    ControlAction action;
    action.kind = kind;
    action.clusterDefId = clusterDefId;
    action.clusterName = clusterName;
    action.target = node.hostname;
    action.dockerTarget = node.id;
    action.dockerCommand = dockerCommand;
    action.command = buildControlCommand(kind, dockerCommand, action.dockerTarget, 0);
    action.dangerous = isDangerousAction(kind);
    return action;
}

// An empty result means there is no objection to the demotion. The tests run from the most
// specific to the general: already a worker, the manager the cluster is polled through, then the
// number of managers left.
std::string demoteBlockReason(const SwarmNode& node, const std::string& viaHost, const SwarmSnapshot& snapshot) {
    if (!node.isManager) return "That node is already a worker.";
    const bool polledThrough =
        !snapshot.localNodeId.empty() ? node.id == snapshot.localNodeId : !viaHost.empty() && viaHost == node.hostname;
    if (polledThrough)
        return "Ovrin is talking to the cluster through this manager. Demoting it would cut the connection and could "
               "drop the cluster below quorum \u2014 connect through a different manager first.";
    if (snapshot.nodes.empty()) return {};
    int32_t managers = 0;
    for (const SwarmNode& each : snapshot.nodes)
        if (each.isManager) ++managers;
    const int32_t left = managers - 1;
    // Three managers leave 2 and get the warning; four leave 3 and pass. A negative value arises
    // when the snapshot's node list holds no manager although the given node is one, and then no
    // count is reported.
    if (left < 0 || left > 2) return {};
    return "Only " + std::to_string(managers) + " manager(s) remain; demoting this one leaves " +
           std::to_string(left) +
           ". A swarm needs a majority of managers to make decisions, so this can leave the cluster unable to "
           "schedule anything.";
}

std::string rollbackUnavailableReason(const SwarmService& service) {
    if (service.hasPreviousSpec) return {};
    return "There is no previous version to roll back to \u2014 this service has not been updated since it was "
           "created.";
}

// An empty result means the service can be scaled; every mode but Global passes.
std::string scaleUnavailableReason(const SwarmService& service) {
    if (service.mode != ServiceMode::Global) return {};
    return "Global services run one task per eligible node, so they scale with the node count rather than with a "
           "replica number.";
}

const SwarmNode* findNodeByHostname(const SwarmSnapshot& snapshot, const std::string& hostname) {
    for (const SwarmNode& node : snapshot.nodes)
        if (node.hostname == hostname) return &node;
    return nullptr;
}

const SwarmNode* findNodeById(const SwarmSnapshot& snapshot, const std::string& id) {
    // Without this an empty ID would match the first node whose own ID is empty.
    if (id.empty()) return nullptr;
    for (const SwarmNode& node : snapshot.nodes)
        if (node.id == id) return &node;
    return nullptr;
}

const SwarmService* findServiceByKey(const SwarmSnapshot& snapshot, const std::string& key) {
    for (const SwarmService& service : snapshot.services)
        if (serviceKey(service) == key) return &service;
    return nullptr;
}

const SwarmService* findServiceByName(const SwarmSnapshot& snapshot, const std::string& name) {
    if (name.empty()) return nullptr;
    for (const SwarmService& service : snapshot.services)
        if (service.name == name) return &service;
    return nullptr;
}

// Follows the same preference as the intent lookups above, so the key names the very object that
// convergence is checked on.
std::string intentKey(const PendingIntent& intent) {
    return intent.dockerTarget.empty() ? intent.target : intent.dockerTarget;
}

// ---- Pending intents ----------------------------------------------------------------------------------------------

std::optional<PendingIntent> makePendingIntent(const ControlAction& action, const SwarmSnapshot& snapshot,
                                               int64_t nowNs, int64_t watchSec) {
    // Redeploy is left out because intentConverged has no test for it and would report it done at
    // the first evaluation that finds the service.
    if (action.kind < 0 || action.kind > 8 || action.kind == static_cast<int32_t>(ControlActionKind::Redeploy))
        return std::nullopt;
    PendingIntent intent;
    intent.target = action.target;
    intent.kind = action.kind;
    intent.dockerTarget = action.dockerTarget;
    intent.startedNs = nowNs;
    // Seconds become nanoseconds: a watch of 90 adds 90,000,000,000 to the start time.
    intent.deadlineNs = nowNs + watchSec * 1000000000LL;
    switch (static_cast<ControlActionKind>(action.kind)) {
    case ControlActionKind::Scale: {
        intent.expectedReplicas = action.replicas;
        // The lookup reads target and dockerTarget from the intent, so both have to be set before
        // this point. If the service or its counts are not found, runningBefore keeps its default.
        if (const SwarmService* service = findServiceForIntent(snapshot, intent)) {
            const auto counts = countReplicasByService(snapshot);
            const auto entry = counts.find(service->id);
            if (entry != counts.end()) intent.runningBefore = entry->second.running;
        }
        break;
    }
    case ControlActionKind::Drain: intent.expectedAvailability = static_cast<int32_t>(NodeAvailability::Drain); break;
    case ControlActionKind::Pause: intent.expectedAvailability = static_cast<int32_t>(NodeAvailability::Pause); break;
    case ControlActionKind::Activate:
        intent.expectedAvailability = static_cast<int32_t>(NodeAvailability::Active);
        break;
    // Rollback, promote, demote and remove need no expected value; intentConverged reads the
    // update state, the node's role or the service's absence directly.
    default: break;
    }
    return intent;
}

std::string intentDetail(const PendingIntent& intent, const SwarmSnapshot& snapshot) {
    if (isNodeAction(intent.kind)) {
        const SwarmNode* node = findNodeForIntent(snapshot, intent);
        if (node == nullptr) return "The node is no longer in the cluster.";
        return node->message;
    }
    const SwarmService* service = findServiceForIntent(snapshot, intent);
    if (service == nullptr) return "The service is no longer in the cluster.";
    for (const SwarmTask& task : snapshot.tasks) {
        // Either match is enough, and the task's state is not looked at, so the text can come from
        // a task that has already ended. The first non-empty error in snapshot order wins.
        const bool belongs = task.serviceId == service->id || task.serviceName == service->name;
        if (belongs && !task.error.empty()) return task.error;
    }
    return service->updateMessage;
}

// A later action on the same object replaces the earlier expectation: after a drain and then an
// activate of one node, only the activate is awaited, with its own deadline.
void PendingIntentBook::put(const PendingIntent& intent) { intents_[intentKey(intent)] = intent; }

// The pointer refers into the book: it dangles once evaluate or clear removes the entry, and a put
// under the same key changes what it shows.
const PendingIntent* PendingIntentBook::find(const std::string& key) const {
    const auto found = intents_.find(key);
    return found == intents_.end() ? nullptr : &found->second;
}

// Convergence is tested before the deadline, so an intent that is both done and overdue is
// reported as converged. A deadline equal to nowNs has already expired. Each intent is handed out
// once, since reporting it also erases it.
IntentEvaluation PendingIntentBook::evaluate(const SwarmSnapshot& snapshot, int64_t nowNs) {
    IntentEvaluation result;
    for (auto it = intents_.begin(); it != intents_.end();) {
        if (intentConverged(it->second, snapshot)) {
            result.converged.push_back(std::move(it->second));
            it = intents_.erase(it);
        } else if (it->second.deadlineNs <= nowNs) {
            // The detail has to be built before the intent is moved into the result, because it
            // reads the intent's target and kind.
            std::string detail = intentDetail(it->second, snapshot);
            result.expired.push_back(ExpiredIntent{std::move(it->second), std::move(detail)});
            it = intents_.erase(it);
        } else {
            ++it;
        }
    }
    return result;
}

} // namespace ovrin::swarm
