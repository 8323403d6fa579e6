/*
 * Checks the alert command and cluster forms and helps callers read the findings. Each validator
 * goes on after a failed rule and collects a FormIssue for it, so one pass can mark several
 * fields; a finding either blocks or only warns. hasNoBlockingIssue then tells whether anything
 * blocks, and firstIssueFor picks the text for one field. The order of the rules matters there: of
 * several findings of one kind on a field, the earliest is returned.
 */
#include "swarm/ui/SwarmFormChecks.h"

#include "app/platform/StringTrim.h"
#include "swarm/engine/SwarmCommands.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

namespace ovrin {

namespace {

void add(std::vector<FormIssue>& issues, std::string field, std::string message, bool blocking) {
    issues.push_back(FormIssue{std::move(field), std::move(message), blocking});
}

// Only ASCII letters are folded: "Prod" equals "PROD", but names that differ in the case of an
// accented letter count as different.
bool equalIgnoringCase(const std::string& a, const std::string& b) { return toLowerAscii(a) == toLowerAscii(b); }

// Zero passes because it stands for "inherit". With the range 3 to 300, the values 0, 3 and 300
// pass, while -1, 2 and 301 are reported.
bool outsideRange(int value, int low, int high) { return value != 0 && (value < low || value > high); }

} // namespace

std::vector<FormIssue> validateAlertCommand(const SwarmAlertCommandDef& command,
                                            const std::vector<SwarmAlertCommandDef>& others) {
    std::vector<FormIssue> issues;
    const std::string name = trimSpacesAndTabs(command.name);
    if (name.empty()) {
        add(issues, "name", "Give this command a name — the alert rules refer to it by name.", true);
    } else {
        for (const SwarmAlertCommandDef& other : others) {
            // Both names are trimmed before comparing, so " Deploy " clashes with "deploy". One
            // clash is enough to report, hence the break.
            if (other.id == command.id || !equalIgnoringCase(trimSpacesAndTabs(other.name), name)) continue;
            add(issues, "name", "Another command is already called \"" + name + "\".", true);
            break;
        }
    }

    // The order of the tests below matters: front() may only be read once the list is known to
    // hold something.
    const std::vector<std::string> argv = swarm::parseArgvJson(command.argvJson);
    if (argv.empty()) {
        add(issues, "argv", "Give this command something to run — the program first, then each argument.", true);
    } else if (argv.front().empty()) {
        add(issues, "argv", "The program to run cannot be blank.", true);
    } else if (argv.front().find('/') == std::string::npos) {
        // The engine runs the program without a shell, where only a slash makes a path: a bare name is looked up
        // in the PATH Ovrin was started with.
        add(issues, "argv",
            "An absolute path is safer than a bare name: this runs with the environment Ovrin was launched from, "
            "not your shell's.",
            false);
    }

    if (command.rateLimitSec < 0)
        add(issues, "rateLimit", "A rate limit cannot be negative. Zero means the built-in one-minute minimum.", true);
    if (command.timeoutSec < 1) add(issues, "timeout", "A timeout of zero would let a hung command sit forever.", true);
    // An enabled command without arguments gets a second blocking finding on "argv". The earlier
    // one was added first, so firstIssueFor still returns that text.
    if (command.enabled && argv.empty()) add(issues, "argv", "This command is enabled but has nothing to run.", true);
    return issues;
}

std::vector<FormIssue> validateSwarmCluster(const SwarmClusterDef& cluster, const std::vector<SwarmClusterDef>& others) {
    std::vector<FormIssue> issues;
    const std::string name = trimSpacesAndTabs(cluster.name);
    if (name.empty()) {
        add(issues, "name", "Give the cluster a name.", true);
    } else {
        for (const SwarmClusterDef& other : others) {
            // The cluster's own entry is skipped by id; otherwise saving it under an unchanged
            // name would clash with itself.
            if (other.id == cluster.id || !equalIgnoringCase(trimSpacesAndTabs(other.name), name)) continue;
            add(issues, "name", "Another cluster is already called " + other.name + ".", true);
            break;
        }
    }

    const std::vector<int>& managers = cluster.managerProfileIds;
    if (managers.empty()) {
        add(issues, "managers", "Add at least one connection to reach a manager through.", true);
    } else if (managers.size() == 1) {
        add(issues, "managers",
            "Only one manager. Monitoring stops if that node goes down — which is when you would most want it.",
            false);
    }
    // insert reports false for an id already seen: with {4, 7, 4} the third one fails and ends the
    // loop. A list of {4, 4} has size 2 and so draws no single-manager warning, but it is caught
    // here.
    std::unordered_set<int> seen;
    for (int id : managers) {
        if (seen.insert(id).second) continue;
        add(issues, "managers", "The same connection is listed more than once.", true);
        break;
    }

    if (outsideRange(cluster.pollIntervalSec, 3, 300))
        add(issues, "poll", "Poll interval must be between 3 and 300 seconds, or 0 to inherit.", true);
    if (outsideRange(cluster.taskPollIntervalSec, 5, 600))
        add(issues, "taskPoll", "Task poll interval must be between 5 and 600 seconds, or 0 to inherit.", true);
    // A warning and not an error: it reminds the user of what the setting means and does not block
    // the form.
    if (cluster.allowControl)
        add(issues, "control",
            "Control actions are allowed on this cluster. They still require the global read-only setting to be "
            "off, and every action is confirmed and recorded.",
            false);
    return issues;
}

bool hasNoBlockingIssue(const std::vector<FormIssue>& issues) {
    for (const FormIssue& issue : issues)
        if (issue.blocking) return false;
    return true;
}

// Both the field and the blocking flag must match. A search for blocking findings never falls back
// to a warning, so a caller that wants either has to ask twice.
std::string firstIssueFor(const std::vector<FormIssue>& issues, const std::string& field, bool blocking) {
    for (const FormIssue& issue : issues)
        if (issue.field == field && issue.blocking == blocking) return issue.message;
    return {};
}

std::string serializeArgv(const std::vector<std::string>& argv) {
    // Made an array explicitly, because a default json value is null: an empty argument list then
    // becomes [] and not null.
    nlohmann::json array = nlohmann::json::array();
    for (const std::string& arg : argv) array.push_back(arg);
    // Invalid UTF-8 becomes U+FFFD instead of an exception; valid text is written as it is, not escaped.
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only the haystack is lowered here. A needle with a capital, such as "Prod", is not found even in
// "Prod-east", so callers must lower it first.
bool containsIgnoringCase(const std::string& haystack, const std::string& needle) {
    return toLowerAscii(haystack).find(needle) != std::string::npos;
}

} // namespace ovrin
