/*
 * Compares two polls of a Docker swarm and words the differences as log events, and sorts the
 * error text of a failed poll into a failure kind. diffSnapshots runs the service, node and task
 * comparisons in that order, each appending to one shared vector, so events come grouped by what
 * they concern and not by time. Records are matched by ID through temporary indexes, and events
 * carry the newer snapshot's poll time. No changing state is kept between calls, so the caller
 * decides which two snapshots are compared.
 */
#include "swarm/engine/SwarmChangeEvents.h"

#include <cctype>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ovrin::swarm {

namespace {

constexpr const char* kArrow = " \xE2\x86\x92 ";  // " → "
constexpr const char* kDash = " \xE2\x80\x94 ";   // " — "

// The index owns nothing: keys view the records' id strings and values point into the vector, so
// the vector must outlive the index and stay unmodified meanwhile. With duplicate IDs the later
// record wins.
template <typename Record>
std::unordered_map<std::string_view, const Record*> indexById(const std::vector<Record>& records) {
    std::unordered_map<std::string_view, const Record*> index;
    index.reserve(records.size());
    for (const Record& record : records) index[record.id] = &record;
    return index;
}

template <typename Record>
const Record* findIn(const std::unordered_map<std::string_view, const Record*>& index, const std::string& id) {
    const auto it = index.find(id);
    return it == index.end() ? nullptr : it->second;
}

ChangeEvent makeEvent(ChangeEventKind kind, int32_t severity, std::string subject, std::string text, int64_t atMs) {
    ChangeEvent event;
    event.kind = static_cast<int32_t>(kind);
    event.severity = severity;
    event.subject = std::move(subject);
    event.text = std::move(text);
    event.atMs = atMs;
    event.count = 1;
    return event;
}

std::string availabilityWord(NodeAvailability availability) {
    switch (availability) {
    case NodeAvailability::Active: return "active";
    case NodeAvailability::Pause: return "paused";
    case NodeAvailability::Drain: return "drained";
    default: return "unknown";
    }
}

// The three states count as one condition, so a task that moves from Failed to Orphaned between
// polls is not a new failure to diffTasks.
bool isFailing(TaskState state) {
    return state == TaskState::Failed || state == TaskState::Rejected || state == TaskState::Orphaned;
}

// Walks the new list for created and changed services, then the old list for removed ones.
// Scaling, image and update state are tested independently, so one service can yield three events
// in one poll.
void diffServices(const SwarmSnapshot& previous, const SwarmSnapshot& next, std::vector<ChangeEvent>& events) {
    const int64_t at = next.polledAtMs;
    const auto before = indexById(previous.services);
    for (const SwarmService& service : next.services) {
        const SwarmService* old = findIn(before, service.id);
        if (old == nullptr) {
            events.push_back(makeEvent(ChangeEventKind::ServiceCreated, 0, service.name,
                                       "service " + service.name + " created", at));
            // A new service has no old values, and the checks below dereference old.
            continue;
        }
        if (old->desiredReplicas != service.desiredReplicas) {
            events.push_back(makeEvent(ChangeEventKind::ServiceScaled, 0, service.name,
                                       service.name + " scaled " + std::to_string(old->desiredReplicas) + kArrow +
                                           std::to_string(service.desiredReplicas),
                                       at));
        }
        // A tag can be moved to another build, so a changed digest counts even when the image name
        // is the same; the text then shows that unchanged name.
        if (old->image != service.image || old->imageDigest != service.imageDigest) {
            events.push_back(makeEvent(ChangeEventKind::ServiceImageChanged, 0, service.name,
                                       service.name + " image" + kArrow + service.image, at));
        }
        if (old->updateState != service.updateState) {
            // Both paused states mean a rollout that has stopped short, so they rank critical and
            // carry the update message when there is one; other states are severity 0 and leave
            // the message out.
            const bool paused =
                service.updateState == UpdateState::Paused || service.updateState == UpdateState::RollbackPaused;
            std::string text = service.name + " update " + updateStateName(service.updateState);
            if (paused && !service.updateMessage.empty()) text += kDash + service.updateMessage;
            events.push_back(
                makeEvent(ChangeEventKind::ServiceUpdateStateChanged, paused ? 2 : 0, service.name, text, at));
        }
    }
    const auto after = indexById(next.services);
    for (const SwarmService& service : previous.services) {
        if (findIn(after, service.id) != nullptr) continue;
        events.push_back(makeEvent(ChangeEventKind::ServiceRemoved, 1, service.name,
                                   "service " + service.name + " removed", at));
    }
}

// Works in the same two passes as diffServices. Matching is by ID, so a machine that left and came
// back under a new ID between the two polls shows as one joined and one left event, even with the
// same hostname.
void diffNodes(const SwarmSnapshot& previous, const SwarmSnapshot& next, std::vector<ChangeEvent>& events) {
    const int64_t at = next.polledAtMs;
    const auto before = indexById(previous.nodes);
    for (const SwarmNode& node : next.nodes) {
        const SwarmNode* old = findIn(before, node.id);
        const std::string prefix = "node " + node.hostname;
        if (old == nullptr) {
            events.push_back(makeEvent(ChangeEventKind::NodeJoined, 0, node.hostname, prefix + " joined", at));
            continue;
        }
        if (old->state != node.state) {
            const bool lost = node.state == NodeState::Down || node.state == NodeState::Disconnected;
            events.push_back(makeEvent(ChangeEventKind::NodeStateChanged, lost ? 2 : 0, node.hostname,
                                       prefix + " " + nodeStateName(node.state), at));
        }
        if (old->availability != node.availability) {
            events.push_back(makeEvent(ChangeEventKind::NodeAvailabilityChanged, 1, node.hostname,
                                       prefix + " " + availabilityWord(node.availability), at));
        }
        // A handover is logged once, for the node that gained the role; the one that lost it gets
        // no event here. A node first seen as leader gets just its joined event.
        if (node.leader && !old->leader) {
            events.push_back(
                makeEvent(ChangeEventKind::NodeBecameLeader, 1, node.hostname, prefix + " is now the leader", at));
        }
    }
    const auto after = indexById(next.nodes);
    for (const SwarmNode& node : previous.nodes) {
        if (findIn(after, node.id) != nullptr) continue;
        events.push_back(makeEvent(ChangeEventKind::NodeLeft, 1, node.hostname, "node " + node.hostname + " left", at));
    }
}

// Logs transitions into failing or running; other states pass silently, and so do tasks that
// disappear. A task absent from previous counts as neither failing nor running before, so one
// first seen in either condition is reported.
void diffTasks(const SwarmSnapshot& previous, const SwarmSnapshot& next, std::vector<ChangeEvent>& events) {
    const int64_t at = next.polledAtMs;
    const auto before = indexById(previous.tasks);
    for (const SwarmTask& task : next.tasks) {
        const SwarmTask* old = findIn(before, task.id);
        const bool wasFailing = old != nullptr && isFailing(old->currentState);
        const bool wasRunning = old != nullptr && old->currentState == TaskState::Running;
        if (isFailing(task.currentState)) {
            // Without this, a task that stays failed would be logged again at each poll.
            if (wasFailing) continue;
            std::string text = taskLabel(task) + (task.currentState == TaskState::Rejected ? " rejected" : " failed");
            if (!task.error.empty()) text += kDash + task.error;
            events.push_back(makeEvent(ChangeEventKind::TaskFailed, 2, task.serviceName, text, at));
        } else if (task.currentState == TaskState::Running && !wasRunning) {
            const std::string node = task.nodeName.empty() ? std::string("?") : task.nodeName;
            events.push_back(makeEvent(ChangeEventKind::TaskRunning, 0, task.serviceName,
                                       taskLabel(task) + " running on " + node, at));
        }
    }
}

} // namespace

// Equal snapshots give an empty list. Against an empty previous snapshot each service reads as
// created and each node as joined, so a caller that wants no such burst needs a real baseline
// first.
std::vector<ChangeEvent> diffSnapshots(const SwarmSnapshot& previous, const SwarmSnapshot& next) {
    std::vector<ChangeEvent> events;
    diffServices(previous, next, events);
    diffNodes(previous, next, events);
    diffTasks(previous, next, events);
    return events;
}

// Replicated tasks are numbered from slot 1, while tasks of a global service have no slot and are
// told apart by node: "web.3" against "web on node-a". Without a service name the label starts
// with "task".
std::string taskLabel(const SwarmTask& task) {
    std::string label = task.serviceName.empty() ? std::string("task") : task.serviceName;
    if (task.slot > 0) label += "." + std::to_string(task.slot);
    else if (!task.nodeName.empty()) label += " on " + task.nodeName;
    return label;
}

std::string nodeStateName(NodeState state) {
    switch (state) {
    case NodeState::Down: return "down";
    case NodeState::Ready: return "ready";
    case NodeState::Disconnected: return "disconnected";
    default: return "unknown";
    }
}

std::string updateStateName(UpdateState state) {
    switch (state) {
    case UpdateState::None: return "none";
    case UpdateState::Updating: return "updating";
    case UpdateState::Paused: return "paused";
    case UpdateState::Completed: return "completed";
    case UpdateState::RollbackStarted: return "rolling back";
    case UpdateState::RollbackPaused: return "rollback paused";
    case UpdateState::RollbackCompleted: return "rolled back";
    default: return "unknown";
    }
}

// Groups are tried in order and the first match wins, so the order settles texts that fit several:
// an "rpc error" that also says "not a manager" comes out as QuorumLost. Text matching no needle,
// empty text included, is TransportDead.
PollFailureKind classifyPollFailure(const std::string& errorText) {
    struct Group {
        PollFailureKind kind;
        std::vector<const char*> needles;
    };
    // Needles must be lower case, because they are looked up in lowered text; one with a capital
    // letter could not match.
    static const std::vector<Group> groups = {
        {PollFailureKind::DockerMissing,
         {"command not found", "docker: not found", "not found: docker", "permission denied while trying to connect",
          "cannot connect to the docker daemon", "is the docker daemon running"}},
        {PollFailureKind::QuorumLost, {"does not have a leader", "no leader"}},
        {PollFailureKind::QuorumLost, {"lost quorum", "context deadline exceeded", "rpc error"}},
        {PollFailureKind::NotAManager, {"not a swarm manager", "not a manager"}},
        {PollFailureKind::NotInASwarm, {"this node is not part of a swarm", "not part of a swarm"}},
    };
    const std::string lowered = toLowerCopy(errorText);
    for (const Group& group : groups) {
        for (const char* needle : group.needles) {
            if (lowered.find(needle) != std::string::npos) return group.kind;
        }
    }
    return PollFailureKind::TransportDead;
}

std::string pollFailureReason(PollFailureKind kind) {
    switch (kind) {
    case PollFailureKind::TransportDead: return "transport dead";
    case PollFailureKind::DockerMissing: return "docker missing";
    case PollFailureKind::NotAManager: return "not a manager";
    case PollFailureKind::NotInASwarm: return "not in a swarm";
    case PollFailureKind::QuorumLost: return "quorum lost";
    default: return "unknown";
    }
}

bool containsIgnoreCase(const std::string& text, const std::string& needle) {
    return toLowerCopy(text).find(needle) != std::string::npos;
}

// The cast to unsigned char matters where char is signed: a byte such as 0xE2 would reach
// std::tolower as a negative number, which is undefined behaviour.
std::string toLowerCopy(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace ovrin::swarm
