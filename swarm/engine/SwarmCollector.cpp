/*
 * Gathers a swarm snapshot by running one shell script through an exec function, or by replaying
 * captured output from a directory. The output is cut into marked sections, parsed, and judged Ok,
 * Partial or Failed; both collectors share that parser, so a replayed frame is judged like a live
 * answer. Tasks come separately: pollTasks adds them to a snapshot passed in, and in replay it
 * follows the frame that collectSnapshot played last, so collectSnapshot has to run first. The
 * script writers and the parser must agree on marker spelling and section names.
 */
#include "swarm/engine/SwarmCollector.h"

#include "app/platform/StringTrim.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

namespace ovrin::swarm {

namespace {

// Has to stay in step with the literal markers that sectionLine, listingLines and snapshotScript
// print.
constexpr std::string_view kMarkerPrefix = "<<<OVRIN:";

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// The first server error of a docker info object, or empty. A client whose daemon does not answer still prints
// the object, with the daemon's complaint under "ServerErrors" and no swarm facts.
std::string firstServerError(const std::string& infoText) {
    // Parsing without exceptions turns bad input into a discarded value, which is not an object
    // and so gives the empty result.
    const nlohmann::json info = nlohmann::json::parse(trimWhitespace(infoText), nullptr, false);
    if (!info.is_object()) return {};
    const auto it = info.find("ServerErrors");
    if (it == info.end() || !it->is_array() || it->empty()) return {};
    for (const auto& error : *it) {
        if (error.is_string() && !error.get_ref<const std::string&>().empty()) return error.get<std::string>();
    }
    // Reached when the array holds entries but no usable string. A generic text is needed because
    // an empty result would tell the caller that the daemon is fine.
    return "docker info reported a server error";
}

// Changes the verdict alone: nodes and services already parsed stay in the snapshot. The error is
// taken by value, so passing snapshot.error itself works.
void markFailed(SwarmSnapshot& snapshot, std::string error) {
    snapshot.status = SnapshotStatus::Failed;
    snapshot.partial = false;
    snapshot.error = std::move(error);
}

// Output whose docker info shows the daemon cannot serve swarm state is a failed poll, not an empty cluster: the
// listings fail quietly then, and an Ok snapshot without services would read as every service gone.
void failUnlessSwarmManager(SwarmSnapshot& snapshot, bool infoPresent, bool infoParsed, const std::string& infoBody) {
    if (!infoPresent) return;
    if (infoParsed) {
        // The server error is tested first because such an object carries no swarm facts, and the
        // next test would blame swarm membership instead.
        if (std::string serverError = firstServerError(infoBody); !serverError.empty()) {
            markFailed(snapshot, std::move(serverError));
        } else if (toLowerAscii(snapshot.localNodeState) != "active") {
            // This wording and the one below contain needles of classifyPollFailure: "not part of
            // a swarm" gives NotInASwarm and "not a swarm manager" gives NotAManager. Rewording
            // them can change how the failure is classified.
            markFailed(snapshot, "This node is not part of a swarm");
        } else if (!snapshot.controlAvailable) {
            markFailed(snapshot, "This node is not a swarm manager");
        }
        return;
    }
    // With unreadable info but listed nodes or services, the daemon evidently answered, so the
    // verdict already reached stands.
    if (!snapshot.nodes.empty() || !snapshot.services.empty()) return;
    // Nothing parsed: docker's own complaint (its standard error shares the section) says why.
    const std::string firstLine = execFailureText(infoBody, std::string(), std::string());
    markFailed(snapshot, firstLine.empty() ? snapshot.error : trimWhitespace(firstLine));
}

// The newline before the marker puts it on a line of its own even when earlier output ended
// without one. Padding merely aligns the commands: INFO with 5 spaces, NODES with 4 and SERVICES
// with 1 each take 9 columns.
std::string sectionLine(std::string_view name, std::string_view padding) {
    std::string line = "printf '\\n<<<OVRIN:";
    line += name;
    line += ">>>\\n';";
    line += padding;
    return line;
}

// One listing section: the objects' IDs, then each inspected as JSON, then a section of its own with the exit
// status. A listing that fails prints docker's complaint (the IDs' run repeated with its errors), and one whose
// inspect fails without a word still says so by its status: either way the poll cannot pass for an empty cluster.
std::string listingLines(std::string_view section, std::string_view padding, const std::string& docker,
                         std::string_view object) {
    const std::string ls = docker + " " + std::string(object) + " ls -q";
    std::string line = sectionLine(section, padding);
    // The closing false keeps the status non-zero even if the repeated listing succeeds, and makes
    // the && skip the inspect.
    line += "ids=$(" + ls + " 2>/dev/null) || { " + ls + " 2>&1; false; } && ";
    // No IDs means nothing to inspect: the -z test succeeds, xargs is not started and the status
    // is 0, which is how a listing that is truly empty differs from a failed one.
    line += "{ [ -z \"$ids\" ] || printf '%s\\n' \"$ids\" | xargs " + docker + " " + std::string(object) +
            " inspect --format '{{json .}}' 2>&1; }; ";
    // "$?" must be read directly after the group, since another command in between would replace
    // the status.
    line += "printf '\\n<<<OVRIN:" + std::string(section) + "-EXIT>>>\\n%s\\n' \"$?\"\n";
    return line;
}

// The first line of a section that is not a JSON document: docker's own complaint, when it made one.
std::string firstComplaint(const std::string& body) {
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        const std::string line = trimWhitespace(std::string_view(body).substr(start, end - start));
        start = end + 1;
        // Each object is printed as JSON, so a line opening with a brace or bracket is taken for
        // data and anything else for a message.
        if (!line.empty() && line.front() != '{' && line.front() != '[') return line;
    }
    return {};
}

// The exit status a listing reported, when its section is there; "?" when it holds anything but a number.
std::optional<std::string> listingExit(const SectionMap& sections, const std::string& name) {
    const auto it = sections.find(name + "-EXIT");
    if (it == sections.end()) return std::nullopt;
    std::string status = trimWhitespace(it->second);
    // Exit statuses run from 0 to 255, so three digits are enough. The "?" differs from "0", so a
    // garbled status counts as a failed listing, while an absent section gives nullopt and lets
    // the caller judge by other signs.
    const bool number = !status.empty() && status.size() <= 3 &&
                        status.find_first_not_of("0123456789") == std::string::npos;
    return number ? status : std::string("?");
}

} // namespace

// The result goes into the scripts unquoted, so a command of several words such as "sudo docker"
// works, but it has to be valid shell text.
std::string dockerCommandOf(const CollectorConfig& config) {
    return config.dockerCommand.empty() ? std::string("docker") : config.dockerCommand;
}

// END is printed last, so finding it shows that the output was not cut off on the way.
std::string snapshotScript(const CollectorConfig& config) {
    const std::string d = dockerCommandOf(config);
    std::string script;
    script += sectionLine("INFO", "     ") + d + " info --format '{{json .}}' 2>&1\n";
    script += listingLines("NODES", "    ", d, "node");
    script += listingLines("SERVICES", " ", d, "service");
    script += "printf '\\n<<<OVRIN:END>>>\\n'\n";
    return script;
}

// With -r, xargs runs nothing when there are no service IDs, where "service ps" without arguments
// would print a usage error. The pipeline's status is that of xargs, not of the listing before it.
std::string taskPollScript(const CollectorConfig& config) {
    const std::string d = dockerCommandOf(config);
    return d + " service ls -q 2>/dev/null | xargs -r " + d + " service ps --no-trunc --format '{{json .}}' 2>&1\n";
}

// The service name becomes part of a shell line, hence shellQuote. Task IDs are requested
// untruncated and then inspected together, with -r again covering a service without tasks.
std::string deepTaskScript(const CollectorConfig& config, const std::string& serviceName) {
    const std::string d = dockerCommandOf(config);
    return d + " service ps " + shellQuote(serviceName) + " -q --no-trunc 2>/dev/null | xargs -r " + d +
           " inspect --type task --format '{{json .}}' 2>&1\n";
}

// Text before the first marker is filed under the empty name, and empty output gives just that
// entry, so the map has at least one. If a section name repeats, the later body replaces the
// earlier one.
SectionMap splitSections(const std::string& output) {
    SectionMap sections;
    if (output.empty()) {
        sections.emplace(std::string(), std::string());
        return sections;
    }
    std::string name;
    std::string body;
    std::size_t start = 0;
    // The <= lets a last line without a newline through; start then becomes size + 1 and the loop
    // ends. Output that does end in a newline adds one blank line to the last body.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string_view line = std::string_view(output).substr(start, end - start);
        start = end + 1;
        const std::string trimmed = trimWhitespace(line);
        if (trimmed.size() >= kMarkerPrefix.size() && trimmed.compare(0, kMarkerPrefix.size(), kMarkerPrefix) == 0) {
            // A marker closes the section before it, so the body is stored under the old name
            // before the new one is read. After the move the string's content is unspecified,
            // hence the clear.
            sections[name] = std::move(body);
            body.clear();
            name = trimWhitespace(std::string_view(trimmed).substr(kMarkerPrefix.size()));
            // "NODES>>>" becomes "NODES". A marker cut off before its ">>>" keeps whatever is left
            // as its name, and a name under three characters cannot contain the closing mark.
            if (name.size() >= 3) {
                if (const std::size_t close = name.find(">>>"); close != std::string::npos) {
                    name = trimWhitespace(std::string_view(name).substr(0, close));
                }
            }
            continue;
        }
        body.append(line);
        body += '\n';
    }
    sections[name] = std::move(body);
    return sections;
}

// Collects facts per section first, then decides. Ok needs all three sections parsed, both
// listings whole and END present; whole listings with some other gap give Partial; a gap in a
// listing gives Failed.
SwarmSnapshot parseSnapshotOutput(const std::string& output) {
    SwarmSnapshot snapshot;
    const SectionMap sections = splitSections(output);
    const auto info = sections.find("INFO");
    const auto nodes = sections.find("NODES");
    const auto services = sections.find("SERVICES");
    const bool hasInfo = info != sections.end();
    const bool hasNodes = nodes != sections.end();
    const bool hasServices = services != sections.end();
    if (!hasInfo && !hasNodes && !hasServices) {
        snapshot.error = "no sections in collector output";
        return snapshot;
    }
    const bool infoOk = hasInfo && parseDockerInfo(info->second, snapshot);
    // A blank listing is accepted as zero records, because a listing without objects prints
    // nothing; the exit status checked below tells that from a failure.
    const bool nodesOk = hasNodes && (isBlank(nodes->second) || parseNodes(nodes->second, snapshot.nodes));
    const bool servicesOk =
        hasServices && (isBlank(services->second) || parseServices(services->second, snapshot.services));
    const bool hasEnd = sections.count("END") > 0;
    // A listing is whole once its exit status follows it and says 0. Output captured before the listings reported
    // their status has none: there the next section shows the listing ended.
    const std::optional<std::string> nodesExit = listingExit(sections, "NODES");
    const std::optional<std::string> servicesExit = listingExit(sections, "SERVICES");
    // A reported status outranks the markers. Without one, a capture that has SERVICES but no END
    // counts its nodes as whole and its services as cut off.
    const bool nodesWhole = nodesExit ? *nodesExit == "0" : hasServices || hasEnd;
    const bool servicesWhole = servicesExit ? *servicesExit == "0" : hasEnd;

    if (infoOk && nodesOk && servicesOk && nodesWhole && servicesWhole && hasEnd) {
        snapshot.status = SnapshotStatus::Ok;
        snapshot.partial = false;
    } else {
        std::vector<std::string> missing;
        std::vector<std::string> unparsable;
        // Each pair is present, then parsed, in the order of the names below, so a section is
        // called missing or unparsable but not both.
        const std::pair<bool, bool> results[] = {{hasInfo, infoOk}, {hasNodes, nodesOk}, {hasServices, servicesOk}};
        const char* const names[] = {"info", "nodes", "services"};
        for (int i = 0; i < 3; ++i) {
            if (!results[i].first) missing.emplace_back(names[i]);
            else if (!results[i].second) unparsable.emplace_back(names[i]);
        }
        std::vector<std::string> failedListings;
        if (nodesExit && *nodesExit != "0") failedListings.push_back("nodes (exit status " + *nodesExit + ")");
        if (servicesExit && *servicesExit != "0")
            failedListings.push_back("services (exit status " + *servicesExit + ")");
        // If the output stops after a good node listing, the joined text is "missing section(s):
        // services; output truncated (no END marker)".
        std::vector<std::string> parts;
        if (!missing.empty()) parts.push_back("missing section(s): " + joinNames(missing));
        if (!unparsable.empty()) parts.push_back("unparsable section(s): " + joinNames(unparsable));
        if (!failedListings.empty()) parts.push_back("failed listing(s): " + joinNames(failedListings));
        if (!hasEnd) parts.emplace_back("output truncated (no END marker)");
        snapshot.error.clear();
        for (const std::string& part : parts) {
            if (!snapshot.error.empty()) snapshot.error += "; ";
            snapshot.error += part;
        }
        const bool listingsUsable = nodesOk && servicesOk && nodesWhole && servicesWhole;
        if (listingsUsable) {
            snapshot.status = SnapshotStatus::Partial;
            snapshot.partial = true;
        } else {
            // Without every node and service the snapshot would show the missing ones as gone (counts of zero, all
            // converged, services removed): the poll failed, and docker's complaint says why.
            std::string complaint;
            // One complaint is enough, and that of the nodes goes first; the services are searched
            // when it yields nothing.
            if (hasNodes && (!nodesOk || !nodesWhole)) complaint = firstComplaint(nodes->second);
            if (complaint.empty() && hasServices && (!servicesOk || !servicesWhole))
                complaint = firstComplaint(services->second);
            if (!complaint.empty()) snapshot.error += " \u2014 " + complaint;
            markFailed(snapshot, snapshot.error);
        }
    }
    // Runs after the verdict because it may overrule it: complete, well-formed sections from a
    // node that is not a manager still end as Failed.
    failUnlessSwarmManager(snapshot, hasInfo, infoOk, hasInfo ? info->second : std::string());
    deriveSnapshotCounts(snapshot);
    return snapshot;
}

// Picks the first line that is not empty after trailing spaces and carriage returns are dropped,
// then errorText, then fallback. "\r\nCannot connect\r\n" gives "Cannot connect".
std::string execFailureText(const std::string& output, const std::string& errorText, const std::string& fallback) {
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string_view line = std::string_view(output).substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty()) return std::string(line);
    }
    return errorText.empty() ? fallback : errorText;
}

// A missing file and an empty one both give an empty string, which the replay code takes as the
// cue to try its shared file. Binary mode keeps line endings as captured.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Accepts "--swarm-replay dir" and "--swarm-replay=dir"; the first form found with a value wins.
// An empty result means no directory was given, which includes the bare switch as last argument.
std::string parseSwarmReplayArgument(int argc, const char* const* argv) {
    if (argc < 2 || argv == nullptr) return {};
    constexpr std::string_view kSwitch = "--swarm-replay";
    constexpr std::string_view kJoined = "--swarm-replay=";
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view argument = argv[i];
        if (argument == kSwitch) {
            if (i + 1 < argc && argv[i + 1] != nullptr) return argv[i + 1];
            continue;
        }
        // substr clamps to the argument's length, so a shorter argument simply fails to match.
        if (argument.substr(0, kJoined.size()) == kJoined) return std::string(argument.substr(kJoined.size()));
    }
    return {};
}

// --- SshCollector ---------------------------------------------------------------------------------------------

SshCollector::SshCollector(CollectorExecFn exec, CollectorConfig config)
    : exec_(std::move(exec)), config_(std::move(config)) {}

SwarmSnapshot SshCollector::collectSnapshot() {
    if (!exec_) {
        SwarmSnapshot failed;
        failed.error = "no exec function";
        return failed;
    }
    const CollectorExecResult result = exec_(snapshotScript(config_), config_.snapshotTimeoutMs);
    // A failed exec that still printed something is parsed, since the sections may be complete or
    // hold docker's own complaint.
    if (result.ok || !result.stdoutText.empty()) {
        SwarmSnapshot snapshot = parseSnapshotOutput(result.stdoutText);
        // Only an Ok snapshot is lowered here; a Partial or Failed one already carries a more
        // exact reason that this would overwrite.
        if (!result.ok && snapshot.status == SnapshotStatus::Ok) {
            snapshot.partial = true;
            snapshot.status = SnapshotStatus::Partial;
            snapshot.error = result.stderrText.empty() ? "collector exec reported failure" : result.stderrText;
        }
        return snapshot;
    }
    SwarmSnapshot failed;
    failed.error = result.stderrText.empty() ? "collector exec failed" : result.stderrText;
    return failed;
}

// Needs a snapshot from collectSnapshot to add to. When the exec fails, the snapshot is marked
// partial and the tasks that did arrive are still applied, but the result is false.
bool SshCollector::pollTasks(SwarmSnapshot& snapshot) {
    if (!exec_) return false;
    const CollectorExecResult result = exec_(taskPollScript(config_), config_.taskPollTimeoutMs);
    if (result.ok) return applyTaskOutput(snapshot, result.stdoutText);
    snapshot.partial = true;
    if (snapshot.status == SnapshotStatus::Ok) snapshot.status = SnapshotStatus::Partial;
    // An error from the snapshot poll is the earlier cause, so it is kept.
    if (snapshot.error.empty()) snapshot.error = execFailureText(result.stdoutText, result.stderrText, "task poll failed");
    applyTaskOutput(snapshot, result.stdoutText);
    return false;
}

bool SshCollector::inspectServiceTasks(const std::string& service, std::vector<SwarmTask>& tasks) {
    if (!exec_ || service.empty()) return false;
    const CollectorExecResult result = exec_(deepTaskScript(config_, service), config_.inspectTimeoutMs);
    // The exec's ok flag is not consulted: what was printed goes to the parser, whose result
    // decides.
    if (result.stdoutText.empty()) return false;
    return parseTaskInspect(result.stdoutText, tasks);
}

std::string SshCollector::describe() {
    return "ssh exec (" + config_.dockerCommand + ")";
}

// --- ReplayCollector ------------------------------------------------------------------------------------------

ReplayCollector::ReplayCollector(std::string directory) : directory_(std::move(directory)) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(directory_, ec)) return;
    // A directory that cannot be walked plays as one without frames, which the first poll reports.
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so a file whose type cannot be read is skipped without ending the
        // walk.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        // This also leaves out the .json task files that sit beside the frames.
        if (it->path().extension().string() != ".txt") continue;
        frames_.push_back(it->path().string());
    }
    // Directory order is unspecified, so the names set the playing order. The comparison is
    // textual: "10.txt" sorts before "2.txt", and numbered frames need leading zeros.
    std::sort(frames_.begin(), frames_.end());
}

SwarmSnapshot ReplayCollector::collectSnapshot() {
    if (frames_.empty()) {
        SwarmSnapshot failed;
        failed.error = "no replay frames in " + directory_;
        return failed;
    }
    // The last frame repeats once the others are played: from cursor 0, three frames play as 0, 1,
    // 2, 2. The empty check above is needed because size() - 1 would wrap around.
    currentFrame_ = frames_[std::min(cursor_, frames_.size() - 1)];
    if (cursor_ + 1 < frames_.size()) ++cursor_;
    return parseSnapshotOutput(readWholeFile(currentFrame_));
}

bool ReplayCollector::pollTasks(SwarmSnapshot& snapshot) {
    if (currentFrame_.empty()) return false;
    // Frame "001.txt" pairs with "001.tasks.json"; when that is missing or empty, tasks.json
    // serves as the shared stand-by.
    std::string text = readWholeFile(std::filesystem::path(currentFrame_).replace_extension(".tasks.json").string());
    if (text.empty()) text = readWholeFile((std::filesystem::path(directory_) / "tasks.json").string());
    return applyTaskOutput(snapshot, text);
}

// For a service "web" it tries deep-tasks-web.json and then deep-tasks.json, and returns false
// when neither has content.
bool ReplayCollector::inspectServiceTasks(const std::string& service, std::vector<SwarmTask>& tasks) {
    const std::filesystem::path directory(directory_);
    std::string text;
    // A name that would reach outside the frame directory only gets the shared file.
    if (service.find('/') == std::string::npos && service.find('\0') == std::string::npos) {
        text = readWholeFile((directory / ("deep-tasks-" + service + ".json")).string());
    }
    if (text.empty()) text = readWholeFile((directory / "deep-tasks.json").string());
    if (text.empty()) return false;
    return parseTaskInspect(text, tasks);
}

std::string ReplayCollector::describe() {
    return "replay (" + std::to_string(frames_.size()) + " frame(s) from " + directory_ + ")";
}

} // namespace ovrin::swarm
