/*
 * Turns the JSON text of Docker's swarm listings and inspections into node, service and task
 * records, and works out the figures that need several of them together. Text enters through the
 * parse functions, is split into objects or lines by shared helpers, goes through a builder for
 * the shape it came in, and ends in word parsers that map state names to enums. Lookups tolerate
 * gaps, so an absent member becomes an empty string, zero, false or an unknown value instead of an
 * error. The list parsers append the records they could read and return false when something was
 * unreadable. The derived counts join tasks to services and nodes, so they have to be computed
 * after those lists are filled.
 */
#include "swarm/engine/SwarmSnapshot.h"

#include "app/platform/StringTrim.h"
#include "swarm/engine/JsonFieldReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace ovrin::swarm {

namespace {

using Json = nlohmann::json;

// Lookups chain through missing members and wrong types: every miss is this null value.
const Json& nullJson() {
    // Static so that the references handed out by member stay valid after the call returns.
    static const Json null;
    return null;
}

// Returns a reference into the given object, or to the shared null, so nothing is copied and calls
// can be nested: a miss at an outer level makes the inner lookups miss too. The result must not
// outlive the document it was taken from.
const Json& member(const Json& object, const char* key) {
    if (!object.is_object()) return nullJson();
    const auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

// Tests presence, not content: a member holding null or an empty object counts. That lets a caller
// tell "absent" from "present but empty", which member cannot do.
bool hasMember(const Json& object, const char* key) {
    return object.is_object() && object.contains(key);
}

std::string textOf(const Json& value) {
    return value.is_string() ? value.get_ref<const std::string&>() : std::string();
}

int64_t numberOf(const Json& value) {
    // The JSON library counts unsigned values as integers too, and stores a non-negative literal
    // as unsigned, so the signed branch has to exclude them explicitly.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    if (value.is_number_float()) {
        // Docker never prints fractions here; a value beyond 64 bits saturates rather than overflowing.
        const double d = std::trunc(value.get<double>());
        // NaN is the one value unequal to itself, and converting it to an integer is undefined.
        if (!(d == d)) return 0;
        // As a double this constant rounds up to 2^63, the first value that no longer fits, so >=
        // is the right test. The lower bound, -2^63, is exact in a double. Both checks must come
        // before the cast, which is undefined out of range.
        if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    return 0;
}

// Keeps the low 32 bits by going through unsigned types: 4294967295 becomes -1 and 4294967296
// becomes 0. There is no range check, so callers get a wrapped value and no error.
int32_t number32Of(const Json& value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(numberOf(value))));
}

// A strict test: the string "true" or the number 1 reads as false.
bool booleanOf(const Json& value) {
    return value.is_boolean() && value.get<bool>();
}

// Labels whose value is not a string are left out, and a labels member that is null or absent
// gives an empty map.
std::map<std::string, std::string> labelsOf(const Json& labels) {
    std::map<std::string, std::string> out;
    if (!labels.is_object()) return out;
    for (const auto& [key, value] : labels.items()) {
        if (value.is_string()) out.emplace(key, value.get_ref<const std::string&>());
    }
    return out;
}

// The members each record is read from, in both shapes where there are two.
const JsonKeyTree& nodeKeys() {
    // This tree is used just for the one-object-per-line form; an array is parsed whole without
    // it. Keep the list in step with nodeFromInspect and nodeFromListRow, or the two forms may
    // yield different records.
    static const JsonKeyTree keys = {
        "ID", "Spec/Role", "Spec/Availability", "Spec/Labels/*", "Description/Hostname",
        "Description/Resources/NanoCPUs", "Description/Resources/MemoryBytes", "Description/Engine/EngineVersion",
        "Description/Platform/OS", "Description/Platform/Architecture", "Status/State", "Status/Message",
        "Status/Addr", "ManagerStatus/Leader", "ManagerStatus/Reachability", "ManagerStatus/Addr", "Version/Index",
        "Hostname", "Availability", "EngineVersion"};
    return keys;
}

const JsonKeyTree& serviceKeys() {
    // Has to cover what serviceFromInspect, readServiceMode and serviceFromListRow look up,
    // including the members whose mere presence is tested, such as Spec/Mode/Global and
    // PreviousSpec.
    static const JsonKeyTree keys = {
        "ID", "Spec/Name", "Spec/Labels/*", "Spec/Mode/Global?", "Spec/Mode/Replicated/Replicas",
        "Spec/TaskTemplate/ContainerSpec/Image", "Spec/TaskTemplate/Placement/Constraints/*",
        "Spec/TaskTemplate/Resources/Limits/NanoCPUs", "Spec/TaskTemplate/Resources/Limits/MemoryBytes",
        "Spec/TaskTemplate/Resources/Reservations/NanoCPUs", "Spec/TaskTemplate/Resources/Reservations/MemoryBytes",
        "Spec/EndpointSpec/Ports/*", "UpdateStatus/State", "UpdateStatus/StartedAt", "UpdateStatus/Message",
        "PreviousSpec?", "UpdatedAt", "Version/Index", "Name", "Mode", "Replicas", "Image"};
    return keys;
}

const JsonKeyTree& psRowKeys() {
    static const JsonKeyTree keys = {"ID", "Name", "Node", "Image", "CurrentState", "DesiredState", "Error"};
    return keys;
}

const JsonKeyTree& taskInspectKeys() {
    static const JsonKeyTree keys = {
        "ID", "ServiceID", "NodeID", "Slot", "DesiredState", "Spec/ContainerSpec/Image", "Status/State", "Status/Err",
        "Status/Timestamp", "Status/ContainerStatus/ContainerID", "Status/ContainerStatus/ExitCode"};
    return keys;
}

// The lines of a section, trimmed, without the empty ones.
template <typename Visit>
void forEachLine(const std::string& trimmed, Visit&& visit) {
    std::size_t start = 0;
    // The bound is <= so that text after the last newline is still visited: there end becomes the
    // size, start moves one past it and the loop stops. On empty text it makes one pass, finds a
    // blank line and ends.
    while (start <= trimmed.size()) {
        std::size_t end = trimmed.find('\n', start);
        if (end == std::string::npos) end = trimmed.size();
        const std::string_view line = std::string_view(trimmed).substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) continue;
        const std::size_t last = line.find_last_not_of(" \t\r\n");
        // The view points into the caller's string, so a visitor that keeps the line must copy it.
        visit(line.substr(first, last - first + 1));
    }
}

// Calls `take` for every JSON object of a section: one array of objects, or one object per line. False when the
// text held none, or when any document was not an object; the good objects are taken either way.
template <typename Take>
bool forEachObject(const std::string& text, const JsonKeyTree& keys, Take&& take) {
    const std::string trimmed = trimWhitespace(text);
    if (trimmed.empty()) return false;
    bool allObjects = true;
    if (trimmed.front() == '[') {
        // Parsing with exceptions off yields a discarded value on bad syntax, which is not an
        // array. One syntax error therefore loses the whole array, whereas in the line form it
        // costs that line alone.
        const Json document = Json::parse(trimmed, nullptr, false);
        if (!document.is_array()) return false;
        for (const Json& element : document) {
            if (element.is_object()) take(element);
            else allObjects = false;
        }
        // An empty array counts as failure, in line with the rule that the text must hold at least
        // one object.
        return allObjects && !document.empty();
    }
    // One document is reused for the successive lines, so `take` must copy what it wants to keep
    // before it returns.
    Json document;
    forEachLine(trimmed, [&](std::string_view line) {
        if (readJsonFields(line, keys, document) && document.is_object()) take(document);
        else allObjects = false;
    });
    // No separate check for "found none" is needed here: the trimmed text is not empty, so at
    // least one line was visited and either taken or counted as bad.
    return allObjects;
}

std::string lowered(const std::string& text) {
    return toLowerAscii(text);
}

// Builds a node from the nested inspect shape. The references to Spec, Status and the rest may be
// the shared null, in which case the fields read through them come out empty, zero or unknown.
SwarmNode nodeFromInspect(const Json& o) {
    SwarmNode node;
    node.id = textOf(member(o, "ID"));
    const Json& spec = member(o, "Spec");
    const Json& description = member(o, "Description");
    const Json& status = member(o, "Status");
    const Json& managerStatus = member(o, "ManagerStatus");
    node.hostname = textOf(member(description, "Hostname"));
    node.role = parseNodeRole(textOf(member(spec, "Role")));
    node.availability = parseNodeAvailability(textOf(member(spec, "Availability")));
    node.state = parseNodeState(textOf(member(status, "State")));
    node.message = textOf(member(status, "Message"));
    node.addr = textOf(member(status, "Addr"));
    // Manager status is judged by the presence of the member, separately from the role in the
    // spec, so the two can be compared by a reader of the record.
    node.isManager = hasMember(o, "ManagerStatus");
    node.leader = booleanOf(member(managerStatus, "Leader"));
    node.reachability = parseReachability(textOf(member(managerStatus, "Reachability")));
    node.managerAddr = textOf(member(managerStatus, "Addr"));
    const Json& resources = member(description, "Resources");
    node.nanoCpus = numberOf(member(resources, "NanoCPUs"));
    node.memoryBytes = numberOf(member(resources, "MemoryBytes"));
    node.engineVersion = textOf(member(member(description, "Engine"), "EngineVersion"));
    const Json& platform = member(description, "Platform");
    node.os = textOf(member(platform, "OS"));
    node.architecture = textOf(member(platform, "Architecture"));
    node.labels = labelsOf(member(spec, "Labels"));
    node.versionIndex = numberOf(member(member(o, "Version"), "Index"));
    return node;
}

// Builds a node from the flat list shape, where Status and ManagerStatus are plain strings.
// Addresses, resources, labels and platform are not read here and keep their defaults.
SwarmNode nodeFromListRow(const Json& o) {
    SwarmNode node;
    node.id = textOf(member(o, "ID"));
    node.hostname = textOf(member(o, "Hostname"));
    node.availability = parseNodeAvailability(textOf(member(o, "Availability")));
    node.state = parseNodeState(textOf(member(o, "Status")));
    node.engineVersion = textOf(member(o, "EngineVersion"));
    const std::string managerStatus = textOf(member(o, "ManagerStatus"));
    // The column is empty for a worker, so any text marks a manager, and the role below is derived
    // from that.
    node.isManager = !managerStatus.empty();
    if (node.isManager) {
        node.leader = lowered(managerStatus) == "leader";
        // The column shows "Leader" in place of a reachability, so a leader is taken as reachable.
        // "Unreachable" gives a manager that is not the leader and is unreachable.
        node.reachability = node.leader ? NodeReachability::Reachable : parseReachability(managerStatus);
    }
    node.role = node.isManager ? NodeRole::Manager : NodeRole::Worker;
    return node;
}

// The mode is given by which member exists, and Global carries no value worth reading, so presence
// is tested. With neither member the mode and the replica count keep their defaults. A global
// service gets its desired count later, from deriveSnapshotCounts.
void readServiceMode(const Json& mode, SwarmService& service) {
    if (hasMember(mode, "Global")) {
        service.mode = ServiceMode::Global;
    } else if (hasMember(mode, "Replicated")) {
        service.mode = ServiceMode::Replicated;
        service.desiredReplicas = number32Of(member(member(mode, "Replicated"), "Replicas"));
    }
}

SwarmService serviceFromInspect(const Json& o) {
    SwarmService service;
    service.id = textOf(member(o, "ID"));
    const Json& spec = member(o, "Spec");
    service.name = textOf(member(spec, "Name"));
    service.labels = labelsOf(member(spec, "Labels"));
    // Docker stack deployments mark their services with this label; without it the stack name
    // keeps its default.
    if (const auto it = service.labels.find("com.docker.stack.namespace"); it != service.labels.end()) {
        service.stack = it->second;
    }
    readServiceMode(member(spec, "Mode"), service);
    const Json& taskTemplate = member(spec, "TaskTemplate");
    splitImageDigest(textOf(member(member(taskTemplate, "ContainerSpec"), "Image")), service.image,
                     service.imageDigest);
    const Json& ports = member(member(spec, "EndpointSpec"), "Ports");
    // The type is checked first because iterating a JSON object would visit its values as if they
    // were ports.
    if (ports.is_array()) {
        for (const Json& p : ports) {
            service.ports.push_back(ServicePort{textOf(member(p, "Protocol")), number32Of(member(p, "TargetPort")),
                                                number32Of(member(p, "PublishedPort")),
                                                textOf(member(p, "PublishMode"))});
        }
    }
    const Json& constraints = member(member(taskTemplate, "Placement"), "Constraints");
    if (constraints.is_array()) {
        for (const Json& c : constraints) {
            // Entries that are not strings are skipped, since get_ref throws on a type mismatch.
            if (c.is_string()) service.constraints.push_back(c.get_ref<const std::string&>());
        }
    }
    const Json& resources = member(taskTemplate, "Resources");
    const Json& limits = member(resources, "Limits");
    const Json& reservations = member(resources, "Reservations");
    service.limitNanoCpus = numberOf(member(limits, "NanoCPUs"));
    service.limitMemoryBytes = numberOf(member(limits, "MemoryBytes"));
    service.reservedNanoCpus = numberOf(member(reservations, "NanoCPUs"));
    service.reservedMemoryBytes = numberOf(member(reservations, "MemoryBytes"));
    // Without the member the update fields keep their defaults. With it, an empty State reads as
    // None and an unfamiliar one as Unknown.
    if (hasMember(o, "UpdateStatus")) {
        const Json& update = member(o, "UpdateStatus");
        service.updateState = parseUpdateState(textOf(member(update, "State")));
        service.updateStartedAt = textOf(member(update, "StartedAt"));
        service.updateMessage = textOf(member(update, "Message"));
    }
    service.hasPreviousSpec = hasMember(o, "PreviousSpec");
    service.updatedAt = textOf(member(o, "UpdatedAt"));
    service.versionIndex = numberOf(member(member(o, "Version"), "Index"));
    return service;
}

int32_t desiredFromReplicasText(const std::string& replicas) {
    const std::size_t slash = replicas.find('/');
    if (slash == std::string::npos) return 0;
    // "2/3" or "2/3 (max 1 per node)": the leading digits after the slash.
    int32_t value = 0;
    const char* first = replicas.data() + slash + 1;
    // from_chars stops at the first character that is not part of the number and leaves the value
    // untouched on failure, so text without digits after the slash, or a number too large for 32
    // bits, gives 0.
    std::from_chars(first, replicas.data() + replicas.size(), value);
    return value;
}

// Builds a service from the flat list shape, which has no labels, ports, constraints or
// reservations to read, so those keep their defaults.
SwarmService serviceFromListRow(const Json& o) {
    SwarmService service;
    service.id = textOf(member(o, "ID"));
    service.name = textOf(member(o, "Name"));
    const std::string mode = lowered(textOf(member(o, "Mode")));
    if (mode == "global") service.mode = ServiceMode::Global;
    else if (mode == "replicated") service.mode = ServiceMode::Replicated;
    // The count is taken from the text for replicated services alone; for a global one it is
    // counted from the tasks in deriveSnapshotCounts.
    if (service.mode == ServiceMode::Replicated) {
        service.desiredReplicas = desiredFromReplicasText(textOf(member(o, "Replicas")));
    }
    splitImageDigest(textOf(member(o, "Image")), service.image, service.imageDigest);
    return service;
}

// The service ps table prints a task's error as a quoted Go string ("\"task: non-zero exit (1)\""); the quotes are
// the table's, not the error's.
std::string psRowError(std::string text) {
    // The length check keeps a lone quote from matching as both the opening and the closing one.
    // Escapes inside the text are left as they are.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// A ps row names its service and node but has no ids for them, so serviceId and nodeId stay unset
// and deriveSnapshotCounts has to match by name. The image digest is split off and dropped.
SwarmTask taskFromPsRow(const Json& o) {
    SwarmTask task;
    task.id = textOf(member(o, "ID"));
    task.name = textOf(member(o, "Name"));
    splitTaskName(task.name, task.serviceName, task.slot);
    task.nodeName = textOf(member(o, "Node"));
    std::string digest;
    splitImageDigest(textOf(member(o, "Image")), task.image, digest);
    // One column holds both state and age: "Running 3 hours ago" gives the state Running and an
    // age of 10800 seconds.
    const std::string state = textOf(member(o, "CurrentState"));
    task.currentState = parseTaskState(state);
    task.stateAgeSec = parseStateAgeSec(state);
    task.desiredState = parseTaskState(textOf(member(o, "DesiredState")));
    task.error = psRowError(textOf(member(o, "Error")));
    return task;
}

// The members of a service ps row, in the order taskFromPsValues reads them.
const std::vector<std::string_view>& psRowNames() {
    static const std::vector<std::string_view> names = {"ID",           "Name",         "Node", "Image",
                                                         "CurrentState", "DesiredState", "Error"};
    return names;
}

// Same mapping as taskFromPsRow, for rows read without a JSON tree; change the two together. The
// indexes are unchecked, so the vector must hold one entry per name in psRowNames, in that order.
SwarmTask taskFromPsValues(const std::vector<std::string>& values) {
    SwarmTask task;
    task.id = values[0];
    task.name = values[1];
    splitTaskName(task.name, task.serviceName, task.slot);
    task.nodeName = values[2];
    std::string digest;
    splitImageDigest(values[3], task.image, digest);
    task.currentState = parseTaskState(values[4]);
    task.stateAgeSec = parseStateAgeSec(values[4]);
    task.desiredState = parseTaskState(values[5]);
    task.error = psRowError(values[6]);
    return task;
}

// Builds a task from its inspect document, which has ids, a slot number and an exact timestamp in
// place of the names and the rounded age of a ps row.
SwarmTask taskFromInspect(const Json& o) {
    SwarmTask task;
    task.id = textOf(member(o, "ID"));
    task.serviceId = textOf(member(o, "ServiceID"));
    task.nodeId = textOf(member(o, "NodeID"));
    task.slot = number32Of(member(o, "Slot"));
    task.desiredState = parseTaskState(textOf(member(o, "DesiredState")));
    std::string digest;
    splitImageDigest(textOf(member(member(member(o, "Spec"), "ContainerSpec"), "Image")), task.image, digest);
    const Json& status = member(o, "Status");
    task.currentState = parseTaskState(textOf(member(status, "State")));
    task.error = textOf(member(status, "Err"));
    task.timestamp = textOf(member(status, "Timestamp"));
    if (hasMember(status, "ContainerStatus")) {
        const Json& container = member(status, "ContainerStatus");
        task.containerId = textOf(member(container, "ContainerID"));
        // The flag separates a real exit code of 0 from a task that reported none.
        if (hasMember(container, "ExitCode")) {
            task.exitCode = number32Of(member(container, "ExitCode"));
            task.hasExitCode = true;
        }
    }
    return task;
}

// Sums of absurd reservations wrap instead of overflowing.
int64_t wrappingSum(int64_t a, int64_t b) {
    // Unsigned addition is defined modulo 2^64, while signed overflow is undefined, hence the
    // round trip through unsigned.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

// Returns false before touching the snapshot when the text is not a JSON object. Otherwise it
// succeeds even if the Swarm member is absent, leaving empty, zero and false values for the caller
// to interpret.
bool parseDockerInfo(const std::string& text, SwarmSnapshot& snapshot) {
    const Json info = Json::parse(trimWhitespace(text), nullptr, false);
    if (!info.is_object()) return false;
    const Json& swarm = member(info, "Swarm");
    snapshot.localNodeId = textOf(member(swarm, "NodeID"));
    snapshot.localNodeState = textOf(member(swarm, "LocalNodeState"));
    snapshot.controlAvailable = booleanOf(member(swarm, "ControlAvailable"));
    snapshot.managerCount = number32Of(member(swarm, "Managers"));
    snapshot.nodeCount = number32Of(member(swarm, "Nodes"));
    snapshot.swarmError = textOf(member(swarm, "Error"));
    const Json& cluster = member(swarm, "Cluster");
    snapshot.clusterId = textOf(member(cluster, "ID"));
    snapshot.clusterName = textOf(member(member(cluster, "Spec"), "Name"));
    snapshot.serverVersion = textOf(member(info, "ServerVersion"));
    snapshot.hostName = textOf(member(info, "Name"));
    return true;
}

bool parseNodes(const std::string& text, std::vector<SwarmNode>& nodes) {
    return forEachObject(text, nodeKeys(), [&](const Json& o) {
        // The shape is decided per object: the nested members exist in the inspect form alone, so
        // one text may mix both.
        const bool inspectShape = hasMember(o, "Spec") || hasMember(o, "Description");
        nodes.push_back(inspectShape ? nodeFromInspect(o) : nodeFromListRow(o));
    });
}

// Appends to the vector without clearing it, and may have added services even when it returns
// false.
bool parseServices(const std::string& text, std::vector<SwarmService>& services) {
    return forEachObject(text, serviceKeys(), [&](const Json& o) {
        services.push_back(hasMember(o, "Spec") ? serviceFromInspect(o) : serviceFromListRow(o));
    });
}

bool parseServicePsRows(const std::string& text, std::vector<SwarmTask>& tasks) {
    const std::string trimmed = trimWhitespace(text);
    // Empty text goes this way too, so that forEachObject reports it as a failure.
    if (trimmed.empty() || trimmed.front() == '[') {
        return forEachObject(trimmed, psRowKeys(), [&](const Json& o) { tasks.push_back(taskFromPsRow(o)); });
    }
    // Rows are flat and come by the ten thousand: read straight into the task, building no tree.
    bool allObjects = true;
    // One slot per line: trimmed text with two newlines has three rows. Blank lines in between
    // just make the estimate a little high.
    tasks.reserve(tasks.size() + static_cast<std::size_t>(std::count(trimmed.begin(), trimmed.end(), '\n')) + 1);
    std::vector<std::string> values(psRowNames().size());
    forEachLine(trimmed, [&](std::string_view line) {
        // The strings are reused to save allocations, so they are cleared first; otherwise a
        // member missing from this row could show the previous row's value.
        for (std::string& value : values) value.clear();
        if (readTopLevelStrings(line, psRowNames(), values)) tasks.push_back(taskFromPsValues(values));
        else allObjects = false;
    });
    return allObjects;
}

bool parseTaskInspect(const std::string& text, std::vector<SwarmTask>& tasks) {
    return forEachObject(text, taskInspectKeys(), [&](const Json& o) { tasks.push_back(taskFromInspect(o)); });
}

// Compares without regard to case, as the sibling parsers below do, because inspect output and
// list rows may capitalise the same word differently. Unfamiliar text gives Unknown.
NodeRole parseNodeRole(const std::string& text) {
    const std::string t = lowered(text);
    if (t == "manager") return NodeRole::Manager;
    if (t == "worker") return NodeRole::Worker;
    return NodeRole::Unknown;
}

NodeAvailability parseNodeAvailability(const std::string& text) {
    const std::string t = lowered(text);
    if (t == "active") return NodeAvailability::Active;
    if (t == "pause") return NodeAvailability::Pause;
    if (t == "drain") return NodeAvailability::Drain;
    return NodeAvailability::Unknown;
}

NodeState parseNodeState(const std::string& text) {
    const std::string t = lowered(text);
    if (t == "down") return NodeState::Down;
    if (t == "ready") return NodeState::Ready;
    if (t == "disconnected") return NodeState::Disconnected;
    return NodeState::Unknown;
}

NodeReachability parseReachability(const std::string& text) {
    const std::string t = lowered(text);
    if (t == "unreachable") return NodeReachability::Unreachable;
    if (t == "reachable") return NodeReachability::Reachable;
    return NodeReachability::Unknown;
}

UpdateState parseUpdateState(const std::string& text) {
    // No text means no update has been reported, which is kept apart from a state name that is not
    // in the table.
    if (text.empty()) return UpdateState::None;
    static const std::unordered_map<std::string, UpdateState> states = {
        {"updating", UpdateState::Updating},
        {"paused", UpdateState::Paused},
        {"completed", UpdateState::Completed},
        {"rollback_started", UpdateState::RollbackStarted},
        {"rollback_paused", UpdateState::RollbackPaused},
        {"rollback_completed", UpdateState::RollbackCompleted},
    };
    const auto it = states.find(lowered(text));
    return it == states.end() ? UpdateState::Unknown : it->second;
}

// Looks at the first word alone, so a bare "running" from inspect and "Running 3 hours ago" from a
// ps row give the same state.
TaskState parseTaskState(const std::string& text) {
    // Read for every task of every poll: the word is lower-cased into a small buffer, not a new string.
    static constexpr std::pair<std::string_view, TaskState> states[] = {
        {"new", TaskState::New},           {"allocated", TaskState::Allocated}, {"pending", TaskState::Pending},
        {"assigned", TaskState::Assigned}, {"accepted", TaskState::Accepted},   {"preparing", TaskState::Preparing},
        {"ready", TaskState::Ready},       {"starting", TaskState::Starting},   {"running", TaskState::Running},
        {"complete", TaskState::Complete}, {"shutdown", TaskState::Shutdown},   {"failed", TaskState::Failed},
        {"rejected", TaskState::Rejected}, {"remove", TaskState::Remove},       {"orphaned", TaskState::Orphaned},
    };
    std::string_view word = text;
    const std::size_t first = word.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return TaskState::Unknown;
    word = word.substr(first, word.find_last_not_of(" \t\r\n") - first + 1);
    // Without a space, find returns npos and substr keeps the whole word.
    word = word.substr(0, word.find(' '));
    char lower[16];
    // Guards the fixed buffer. The longest names in the table have nine letters, so a word over 16
    // characters could not match anyway; raise the buffer size if a longer name is added.
    if (word.size() > sizeof lower) return TaskState::Unknown;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // The cast to unsigned char is required: tolower is undefined for negative values, which
        // bytes above 127 can be where char is signed.
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
    }
    // The buffer has no terminating zero, so the view carries the length.
    const std::string_view key(lower, word.size());
    for (const auto& [name, state] : states) {
        if (name == key) return state;
    }
    return TaskState::Unknown;
}

// Returns the age in seconds, or -1 when the text has no age or one it cannot read. For "Running 3
// hours ago" the first space ends the state, the last " ago" ends the duration, and "3 hours"
// between them gives 3 * 3600 = 10800.
int64_t parseStateAgeSec(const std::string& text) {
    // The client writes the state, then its human duration in lower case, then "ago": "less than a second",
    // "1 second", "N seconds", "about a minute", "N minutes", "about an hour", "N hours", "N days", "N weeks",
    // "N months", "N years".
    std::string lowered = trimWhitespace(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t ago = lowered.rfind(" ago");
    if (ago == std::string::npos) return -1;
    const std::size_t stateEnd = lowered.find(' ');
    // Covers text such as "running ago", where the first space belongs to " ago" itself and no
    // duration lies between; without this check the length computed below would wrap around.
    if (stateEnd == std::string::npos || stateEnd >= ago) return -1;
    const std::string duration = lowered.substr(stateEnd + 1, ago - stateEnd - 1);
    if (duration == "less than a second") return 0;
    if (duration == "about a minute") return 60;
    if (duration == "about an hour") return 3600;
    // A month counts as 30 days and a year as 365, so long ages are approximate.
    static constexpr std::pair<std::string_view, int64_t> units[] = {
        {"second", 1}, {"minute", 60}, {"hour", 3600}, {"day", 86400}, {"week", 604800},
        {"month", 2592000}, {"year", 31536000}};
    const std::size_t space = duration.find(' ');
    // At most nine digits are accepted, so the count times the largest unit, about 3.2e16, fits in
    // 64 bits.
    if (space == std::string::npos || space == 0 || space > 9) return -1;
    int64_t count = 0;
    for (std::size_t i = 0; i < space; ++i) {
        if (duration[i] < '0' || duration[i] > '9') return -1;
        count = count * 10 + (duration[i] - '0');
    }
    std::string_view unit = std::string_view(duration).substr(space + 1);
    // Drops the plural ending so that "hours" and "hour" both match the table.
    if (unit.size() > 1 && unit.back() == 's') unit.remove_suffix(1);
    for (const auto& [name, seconds] : units)
        if (unit == name) return count * seconds;
    return -1;
}

// Turns relative ages into points in time. The ages count back from the moment of the listing, so
// listedAtMs must be that moment: listed at 1000000 with an age of 60 gives 940000. An unknown age
// is stored as 0.
void stampTaskStates(SwarmSnapshot& snapshot, int64_t listedAtMs) {
    for (SwarmTask& task : snapshot.tasks)
        task.stateSinceMs = task.stateAgeSec >= 0 ? listedAtMs - task.stateAgeSec * 1000 : 0;
}

// Splits "nginx:1.25@sha256:ab" into "nginx:1.25" and "sha256:ab"; without an @ the digest is
// emptied. The outputs must not be the same string as the reference, because image is written
// before the digest is read from it.
void splitImageDigest(const std::string& reference, std::string& image, std::string& digest) {
    const std::size_t at = reference.find('@');
    if (at == std::string::npos) {
        image = reference;
        digest.clear();
        return;
    }
    image = reference.substr(0, at);
    digest = reference.substr(at + 1);
}

// "web.3" gives "web" and slot 3. Where the part after the first dot is not a number, as in
// "agent.k2x9", or there is no dot, the slot is left as the caller set it.
void splitTaskName(const std::string& name, std::string& serviceName, int32_t& slot) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
        serviceName = name;
        return;
    }
    serviceName = name.substr(0, dot);
    const std::string_view rest = std::string_view(name).substr(dot + 1);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) return;
    int32_t value = 0;
    // A slot too large for 32 bits is no slot Docker hands out: it reads as 0.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    slot = error == std::errc() && end == rest.data() + rest.size() ? value : 0;
}

// The lookup maps hold views and pointers into the snapshot's own vectors, so nothing may be added
// to or removed from those while this runs. If two entries share an id or name, the later one
// wins.
void deriveSnapshotCounts(SwarmSnapshot& snapshot) {
    std::unordered_map<std::string_view, const SwarmService*> servicesById;
    std::unordered_map<std::string_view, const SwarmService*> servicesByName;
    servicesById.reserve(snapshot.services.size());
    servicesByName.reserve(snapshot.services.size());
    for (const SwarmService& service : snapshot.services) {
        // Empty keys are kept out so that a task lacking an id or name cannot match a record that
        // lacks it too.
        if (!service.id.empty()) servicesById[service.id] = &service;
        if (!service.name.empty()) servicesByName[service.name] = &service;
    }
    std::unordered_map<std::string_view, SwarmNode*> nodesById;
    std::unordered_map<std::string_view, SwarmNode*> nodesByHost;
    nodesById.reserve(snapshot.nodes.size());
    nodesByHost.reserve(snapshot.nodes.size());
    for (SwarmNode& node : snapshot.nodes) {
        if (!node.id.empty()) nodesById[node.id] = &node;
        if (!node.hostname.empty()) nodesByHost[node.hostname] = &node;
        // Totals restart from zero, so calling this again on the same snapshot does not double
        // them.
        node.runningTasks = 0;
        node.reservedNanoCpus = 0;
        node.reservedMemoryBytes = 0;
    }
    std::unordered_map<std::string_view, int32_t> globalDesired;
    for (const SwarmTask& task : snapshot.tasks) {
        const SwarmService* service = nullptr;
        // The id is tried first and the name is the fallback, which is what ps rows rely on.
        if (const auto it = servicesById.find(task.serviceId); it != servicesById.end()) service = it->second;
        else if (const auto byName = servicesByName.find(task.serviceName); byName != servicesByName.end())
            service = byName->second;
        // Counted before the filter on running tasks, so one that should run but has not started
        // still counts as desired. With three such tasks, one of them still preparing, the service
        // wants 3.
        if (service != nullptr && service->mode == ServiceMode::Global && task.desiredState == TaskState::Running) {
            ++globalDesired[service->name];
        }
        if (task.currentState != TaskState::Running) continue;
        SwarmNode* node = nullptr;
        if (const auto it = nodesById.find(task.nodeId); it != nodesById.end()) node = it->second;
        else if (const auto byHost = nodesByHost.find(task.nodeName); byHost != nodesByHost.end())
            node = byHost->second;
        // A running task whose node is not in the list adds to no node's totals.
        if (node == nullptr) continue;
        ++node->runningTasks;
        if (service != nullptr) {
            // Reservations apply per task: two running tasks of a service reserving 500000000 nano
            // CPUs add 1000000000 to their node.
            node->reservedNanoCpus = wrappingSum(node->reservedNanoCpus, service->reservedNanoCpus);
            node->reservedMemoryBytes = wrappingSum(node->reservedMemoryBytes, service->reservedMemoryBytes);
        }
    }
    // Needs its own pass, since the counts are complete only after the last task. A global service
    // with no matching task gets 0; replicated services keep the count they were parsed with.
    for (SwarmService& service : snapshot.services) {
        if (service.mode != ServiceMode::Global) continue;
        const auto it = globalDesired.find(service.name);
        service.desiredReplicas = it == globalDesired.end() ? 0 : it->second;
    }
}

// Puts the task listing into a snapshot whose services and nodes are already parsed, then
// refreshes the derived counts on either path. Returns whether the output was complete.
bool applyTaskOutput(SwarmSnapshot& snapshot, const std::string& output) {
    if (isBlank(output)) {
        deriveSnapshotCounts(snapshot);
        // Blank output is a valid answer just when there are no services to list tasks for. The
        // task list and status are left as they were.
        return snapshot.services.empty();
    }
    std::vector<SwarmTask> tasks;
    const bool parsed = parseServicePsRows(output, tasks);
    // The rows that could be read replace the old tasks even when others failed, so a partly bad
    // listing still shows something.
    snapshot.tasks = std::move(tasks);
    if (!parsed) {
        snapshot.partial = true;
        // Only Ok is lowered, so a status set earlier stays, and the first error text is kept in
        // the same way.
        if (snapshot.status == SnapshotStatus::Ok) snapshot.status = SnapshotStatus::Partial;
        if (snapshot.error.empty()) snapshot.error = "unparsable section(s): tasks";
    }
    // Runs after the replacement because the counts are taken from the new tasks.
    deriveSnapshotCounts(snapshot);
    return parsed;
}

} // namespace ovrin::swarm
