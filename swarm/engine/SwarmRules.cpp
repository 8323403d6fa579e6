/*
 * Holds the condition catalogue and the starting rules as tables, and uses them to check rules,
 * match them against a snapshot and move them in and out of JSON. conditionSpec is the hub:
 * validation takes threshold limits from it, matching takes the scope, and import takes a title
 * for unnamed rules. Import runs readRule, fills in a missing id and name, calls
 * validateAlertRule, and runs makeIdsDistinct once all rules are in. Export goes through
 * ruleToJson, whose member names must stay the ones readRule looks up. Apart from the catalogue,
 * nothing is carried from one call to the next.
 */
#include "swarm/engine/SwarmRules.h"

#include "swarm/engine/SwarmMetrics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

namespace ovrin::swarm {
namespace {

using nlohmann::json;

// The defaults describe a condition without a threshold, so such catalogue lines stop after the
// scope. ThresholdKind::None then makes validateAlertRule skip the limits, whatever number the
// rule holds.
ConditionSpec entry(ConditionKind kind, const char* title, const char* help, ConditionScope scope,
                    ThresholdKind thresholdKind = ThresholdKind::None, const char* label = "", double min = 0.0,
                    double max = 0.0, double defaultThreshold = 0.0, bool needsWindow = false) {
    // Filled by position, so the order here must follow the fields of ConditionSpec. The id is
    // derived from the kind rather than typed in, which keeps it equal to the one ruleToJson
    // writes.
    return ConditionSpec{kind,  conditionIdOf(static_cast<int32_t>(kind)),
                         title, help,
                         scope, thresholdKind,
                         label, min,
                         max,   defaultThreshold,
                         needsWindow};
}

std::vector<ConditionSpec> buildCatalog() {
    using K = ConditionKind;
    using S = ConditionScope;
    using T = ThresholdKind;
    // The first entry doubles as the fallback of conditionSpec, so moving another one to the front
    // changes how rules of an unknown kind are checked and matched. The numbers after a label are
    // minimum, maximum and default; a trailing true asks for a window. Capacity goes up to 2
    // because reservations can exceed what the cluster has: 1.5 stands for 150 percent.
    return {
        entry(K::ServiceReplicasBelowDesired, "Replicas below desired",
              "Fewer tasks running than the service asks for.", S::Service, T::Ratio, "Fire below", 0, 1, 1.0),
        entry(K::ServiceNoRunningReplicas, "No running replicas",
              "Nothing at all is running for a service that wants something.", S::Service),
        entry(K::ServiceTaskFailureRate, "Task failure rate", "Tasks failing faster than this over the window.",
              S::Service, T::Ratio, "Failure ratio above", 0, 1, 0.25, true),
        entry(K::ServiceUpdateStuck, "Rolling update paused",
              "Docker stopped the rollout because tasks kept dying. Renders as a bland 2/3 in `docker service ls`. "
              "Always raised as Critical, whatever a rule says.",
              S::Service),
        entry(K::ServiceUpdateFailed, "Rolling update rolled back",
              "Swarm gave up on an update and put the previous version back. For the *paused* case \u2014 which is "
              "the more common one \u2014 see \"Rolling update paused\".",
              S::Service),
        entry(K::ServiceImageDrift, "Image drift", "A task is running an image the service spec no longer asks for.",
              S::Service),
        entry(K::ServiceMissing, "Service missing", "A service that was there is not any more.", S::Service),
        entry(K::NodeDown, "Node down", "A node stopped being ready.", S::Node),
        entry(K::NodeUnreachableManager, "Manager unreachable",
              "A manager the cluster knows about is not answering.", S::Node),
        entry(K::NodeDrained, "Node drained",
              "A node was put into drain. Often deliberate \u2014 pair with a maintenance window.", S::Node),
        entry(K::NodeEngineVersionSkew, "Engine version skew", "Nodes are not all running the same Docker engine.",
              S::Node),
        entry(K::ClusterQuorumLost, "Quorum lost", "The raft cluster no longer has a majority. Never suppressed.",
              S::Cluster),
        entry(K::ClusterNoLeader, "No leader", "The managers cannot agree on a leader.", S::Cluster),
        entry(K::ClusterCapacityCommitted, "Capacity committed",
              "Reservations exceed this share of the cluster \u2014 the number that predicts scheduling failures.",
              S::Cluster, T::Ratio, "Committed above", 0, 2, 0.9),
        entry(K::CollectorUnreachable, "Monitoring unreachable",
              "Ovrin has not been able to read this cluster. Without it, silence is ambiguous.", S::Cluster,
              T::Seconds, "Unreachable for longer than", 10, 86400, 120),
        entry(K::TaskRestartStorm, "Restart storm",
              "A service's tasks restarting more times than this within the window.", S::Service, T::Count,
              "Restarts above", 1, 1000, 5, true),
        entry(K::TaskStuckPending, "Tasks stuck pending",
              "Tasks that cannot be placed \u2014 usually constraints or capacity.", S::Service, T::Seconds,
              "Pending for longer than", 10, 86400, 300),
        entry(K::TaskRejected, "Tasks rejected", "The node refused to start a task.", S::Service),
    };
}

// One starting rule in plain literals, so the table can be constexpr. kSeeds fills it by position:
// 60, 60, true, true, 0, 0 reads as a dwell of 60 s, a resolve delay of 60 s, both suppressions
// on, and neither threshold nor window.
struct Seed {
    const char* id;
    const char* name;
    ConditionKind condition;
    Severity severity;
    int32_t forSec;
    int32_t resolveAfterSec;
    bool suppressDuringUpdate;
    bool suppressDuringNodeDrain;
    // In the unit of the condition's threshold kind: 0.9 is a ratio, 5.0 a count of restarts,
    // 300.0 a number of seconds.
    double threshold;
    int32_t windowSec;
};

// Thresholds are set here on their own and do not follow the catalogue's defaults: the monitoring
// rule starts at 180 s where the catalogue says 120. Task failure rate, service missing and engine
// version skew have no starting rule.
constexpr Seed kSeeds[] = {
    {"swarm.no_replicas", "Service has no running replicas", ConditionKind::ServiceNoRunningReplicas,
     Severity::Critical, 60, 60, true, true, 0, 0},
    {"swarm.replicas_below_desired", "Service degraded", ConditionKind::ServiceReplicasBelowDesired,
     Severity::Warning, 180, 60, true, true, 1.0, 0},
    {"swarm.update_failed", "Rolling update rolled back", ConditionKind::ServiceUpdateFailed, Severity::Critical, 0,
     60, false, false, 0, 0},
    {"swarm.update_stuck", "Rolling update paused", ConditionKind::ServiceUpdateStuck, Severity::Critical, 0, 60,
     false, false, 0, 0},
    {"swarm.task_rejected", "Tasks rejected", ConditionKind::TaskRejected, Severity::Warning, 0, 60, false, false, 0,
     0},
    {"swarm.restart_storm", "Restart storm", ConditionKind::TaskRestartStorm, Severity::Warning, 0, 60, true, false,
     5.0, 300},
    {"swarm.task_stuck_pending", "Tasks stuck pending", ConditionKind::TaskStuckPending, Severity::Warning, 0, 60,
     true, false, 300.0, 0},
    {"swarm.image_drift", "Image drift", ConditionKind::ServiceImageDrift, Severity::Warning, 600, 60, true, false, 0,
     0},
    {"swarm.node_down", "Node down", ConditionKind::NodeDown, Severity::Critical, 60, 60, false, false, 0, 0},
    {"swarm.manager_unreachable", "Manager unreachable", ConditionKind::NodeUnreachableManager, Severity::Critical,
     60, 60, false, false, 0, 0},
    {"swarm.node_drained", "Node drained", ConditionKind::NodeDrained, Severity::Info, 0, 60, false, false, 0, 0},
    {"swarm.quorum_lost", "Quorum lost", ConditionKind::ClusterQuorumLost, Severity::Critical, 15, 30, false, false,
     0, 0},
    {"swarm.no_leader", "No leader", ConditionKind::ClusterNoLeader, Severity::Critical, 15, 30, false, false, 0, 0},
    {"swarm.capacity_committed", "Capacity committed", ConditionKind::ClusterCapacityCommitted, Severity::Warning,
     300, 60, false, false, 0.9, 0},
    {"swarm.collector_unreachable", "Monitoring unreachable", ConditionKind::CollectorUnreachable, Severity::Warning,
     0, 30, false, false, 180.0, 0},
};

// A double truncated toward zero and printed as a whole number; values beyond int64 are pinned to its ends.
std::string wholeNumber(double value) {
    // Only NaN differs from itself. It is caught first because converting it to an integer is
    // undefined.
    if (!(value == value)) return "0";
    // The bound lies a little under the int64 maximum of about 9.223e18, so the cast below only
    // sees values that fit.
    if (value >= 9.2e18) return std::to_string(std::numeric_limits<int64_t>::max());
    if (value <= -9.2e18) return std::to_string(std::numeric_limits<int64_t>::min());
    return std::to_string(static_cast<int64_t>(value));
}

// For the capacity condition this gives "Committed above must be between 0 and 2 (a ratio between
// 0.00 and 2.00)."
std::string thresholdMessage(const ConditionSpec& spec) {
    std::string message = spec.thresholdLabel + " must be between " + wholeNumber(spec.minThreshold) + " and " +
                          wholeNumber(spec.maxThreshold);
    // Cutting "2.000000" to four characters leaves two decimals. That works because the ratio
    // limits in the catalogue have a single digit before the point; 10 would come out as "10.0".
    if (spec.thresholdKind == ThresholdKind::Ratio)
        message += " (a ratio between " + formatDouble(spec.minThreshold).substr(0, 4) + " and " +
                   formatDouble(spec.maxThreshold).substr(0, 4) + ")";
    else if (spec.thresholdKind == ThresholdKind::Seconds)
        message += " seconds";
    return message + ".";
}

std::string globMessage(char c) {
    return std::string("Only `*` and `?` are supported here \u2014 `") + c +
           "` is matched literally, so this pattern probably selects nothing.";
}

// Expects a JSON number; readInt checks that before calling. Values out of range stick to the
// nearest end, so 3000000000 becomes 2147483647, and fractions are cut toward zero, so 2.9 becomes
// 2.
int32_t clampToInt32(const json& value) {
    if (value.is_number_integer()) {
        // Unsigned values are compared as uint64 first, since one above the int64 maximum would
        // turn negative if read as int64 and end up at the wrong end of the range.
        if (value.is_number_unsigned()) {
            const auto u = value.get<uint64_t>();
            return u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                       ? std::numeric_limits<int32_t>::max()
                       : static_cast<int32_t>(u);
        }
        const auto i = value.get<int64_t>();
        return static_cast<int32_t>(std::clamp<int64_t>(i, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    }
    const double d = value.get<double>();
    // std::clamp would let NaN through, and casting it to an integer is undefined.
    if (!(d == d)) return 0;
    return static_cast<int32_t>(std::clamp(d, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                           static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// Members of a type that cannot become the field are left at the default.
void readString(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) out = it->get<std::string>();
}

void readBool(const json& object, const char* key, bool& out) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_boolean()) out = it->get<bool>();
}

void readInt(const json& object, const char* key, int32_t& out) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_number()) out = clampToInt32(*it);
}

// Starts from a default AlertRule and overwrites only what the object supplies in a usable type,
// so a partial rule still loads. It reports nothing itself; importAlertRules validates the result.
// The threshold is kept as a double without clamping, and channel entries that are not strings are
// dropped.
AlertRule readRule(const json& object) {
    AlertRule rule;
    readString(object, "id", rule.id);
    readString(object, "name", rule.name);
    readString(object, "targetGlob", rule.targetGlob);
    readString(object, "excludeGlob", rule.excludeGlob);
    readString(object, "annotationTemplate", rule.annotationTemplate);
    std::string text;
    readString(object, "condition", text);
    rule.condition = conditionKindFromId(text);
    if (const auto it = object.find("threshold"); it != object.end() && it->is_number())
        rule.threshold = it->get<double>();
    readInt(object, "windowSec", rule.windowSec);
    readInt(object, "forSec", rule.forSec);
    readInt(object, "resolveAfterSec", rule.resolveAfterSec);
    // readString leaves its target alone when the member is missing, so without this the condition
    // id would be parsed as the severity.
    text.clear();
    readString(object, "severity", text);
    rule.severity = parseSeverity(text);
    readBool(object, "suppressDuringUpdate", rule.suppressDuringUpdate);
    readBool(object, "suppressDuringNodeDrain", rule.suppressDuringNodeDrain);
    readBool(object, "enabled", rule.enabled);
    if (const auto it = object.find("channels"); it != object.end() && it->is_array())
        for (const json& channel : *it)
            if (channel.is_string()) rule.channels.push_back(channel.get<std::string>());
    return rule;
}

// Renamed ids are taken too, and a new id never takes one that a later rule of the file carries: a, a, a becomes
// a, a-1, a-2, and a, a, a-1 keeps the file's a-1.
void makeIdsDistinct(std::vector<AlertRule>& rules, std::vector<std::string>& warnings) {
    // Ids of the whole file are gathered before any renaming, so a new id can be checked against
    // rules further down as well as those already passed.
    std::unordered_set<std::string> inFile;
    for (const AlertRule& rule : rules) inFile.insert(rule.id);
    std::unordered_set<std::string> taken;
    for (AlertRule& rule : rules) {
        // insert reports true for the first rule with an id, which keeps it; only later ones go on
        // to be renamed.
        if (taken.insert(rule.id).second) continue;
        std::string renamed;
        // The suffix starts at the number of ids taken so far, not at the number of duplicates: b,
        // a, a gives b, a, a-2. Both sets are finite, so the search ends.
        for (size_t n = taken.size();; ++n) {
            renamed = rule.id + "-" + std::to_string(n);
            if (taken.count(renamed) == 0 && inFile.count(renamed) == 0) break;
        }
        rule.id = renamed;
        taken.insert(renamed);
        warnings.push_back("Duplicate rule id; renamed to " + renamed + ".");
    }
}

// Each inner pair starts with a string, which is what makes the library build an object here and
// not an array. Condition and severity are written as text ids, the form readRule turns back into
// numbers.
json ruleToJson(const AlertRule& rule) {
    return json{
        {"id", rule.id},
        {"name", rule.name},
        {"condition", conditionIdOf(rule.condition)},
        {"targetGlob", rule.targetGlob},
        {"excludeGlob", rule.excludeGlob},
        {"threshold", rule.threshold},
        {"windowSec", rule.windowSec},
        {"forSec", rule.forSec},
        {"resolveAfterSec", rule.resolveAfterSec},
        {"severity", severityId(rule.severity)},
        {"suppressDuringUpdate", rule.suppressDuringUpdate},
        {"suppressDuringNodeDrain", rule.suppressDuringNodeDrain},
        {"channels", rule.channels},
        {"annotationTemplate", rule.annotationTemplate},
        {"enabled", rule.enabled},
    };
}

} // namespace

const std::vector<ConditionSpec>& conditionCatalog() {
    // Allocated once and never deleted, so references handed out stay valid even while other
    // static objects are being destroyed at exit. Initialization of a function-local static is
    // thread-safe.
    static const std::vector<ConditionSpec>* const catalog = new std::vector<ConditionSpec>(buildCatalog());
    return *catalog;
}

const ConditionSpec& conditionSpec(int32_t kind) {
    const auto& catalog = conditionCatalog();
    for (const ConditionSpec& spec : catalog)
        if (static_cast<int32_t>(spec.kind) == kind) return spec;
    // A reference has to be returned even for an unknown kind. Such a rule is then treated as
    // "Replicas below desired": limits 0 to 1, matched against services.
    return catalog.front();
}

// Works from the numbers alone, without the catalogue, while matchRuleTargets uses the catalogue's
// scope. A new node or cluster kind therefore has to be entered in both places.
ConditionScope conditionScopeOf(int32_t kind) {
    if (kind >= 7 && kind <= 10) return ConditionScope::Node;
    if (kind == 11 || kind == 12 || kind == 13 || kind == 17) return ConditionScope::Cluster;
    return ConditionScope::Service;
}

// Builds a fresh list on each call, so callers may change theirs freely. Fields that Seed lacks,
// such as the globs, channels and enabled, keep the defaults of AlertRule.
std::vector<AlertRule> seededAlertRules() {
    std::vector<AlertRule> rules;
    rules.reserve(std::size(kSeeds));
    for (const Seed& seed : kSeeds) {
        AlertRule rule;
        rule.id = seed.id;
        rule.name = seed.name;
        rule.condition = static_cast<int32_t>(seed.condition);
        rule.severity = static_cast<int32_t>(seed.severity);
        rule.forSec = seed.forSec;
        rule.resolveAfterSec = seed.resolveAfterSec;
        rule.suppressDuringUpdate = seed.suppressDuringUpdate;
        rule.suppressDuringNodeDrain = seed.suppressDuringNodeDrain;
        rule.threshold = seed.threshold;
        rule.windowSec = seed.windowSec;
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::string formatDouble(double value) {
    // The first call only measures, because "%f" writes large values out in full and 1e300 needs
    // over 300 characters. For 0.9 it returns 8; the buffer gets 9 bytes for the terminator, which
    // the resize then removes.
    const int length = std::snprintf(nullptr, 0, "%f", value);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Walks both strings without recursion and remembers only the latest star and where its run ends.
// With "*ab" on "aab", the star first takes nothing, "a" fits, "b" fails against the second "a",
// the star takes one byte and "ab" then fits. The worst case grows with the product of the two
// lengths.
bool globMatch(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return true;
    size_t t = 0;
    size_t p = 0;
    size_t star = std::string_view::npos;
    size_t mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star == std::string_view::npos) {
            return false;
        } else {
            // Lets the latest star take one more byte and retries the rest of the pattern from
            // just behind it.
            t = ++mark;
            p = star + 1;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so whatever is left of the pattern after skipping stars means no match:
    // "web*" matches "web", "web?" does not.
    return p == pattern.size();
}

// out is written only when the result is true; for "web-{a,b}" it becomes the opening brace.
bool firstUnsupportedGlobChar(std::string_view pattern, char& out) {
    const size_t at = pattern.find_first_of("{}[]()|+^$");
    if (at == std::string_view::npos) return false;
    out = pattern[at];
    return true;
}

RuleMatch matchRuleTargets(const AlertRule& rule, const SwarmSnapshot& snapshot) {
    RuleMatch match;
    const ConditionSpec& spec = conditionSpec(rule.condition);
    if (spec.scope == ConditionScope::Cluster) {
        match.wholeCluster = true;
        return match;
    }
    auto consider = [&](const std::string& text) {
        if (!globMatch(rule.targetGlob, text)) return;
        // The empty check is needed because globMatch takes an empty pattern as matching
        // everything, which is right for the target but would exclude every candidate here.
        if (!rule.excludeGlob.empty() && globMatch(rule.excludeGlob, text))
            ++match.excludedCount;
        else
            match.matched.push_back(text);
    };
    if (spec.scope == ConditionScope::Node)
        for (const SwarmNode& node : snapshot.nodes) consider(node.hostname);
    else
        for (const SwarmService& service : snapshot.services) consider(serviceKey(service));
    // Makes the preview independent of the order of the snapshot.
    std::sort(match.matched.begin(), match.matched.end());
    return match;
}

// Goes through all checks instead of stopping at the first, so an editor can mark every field at
// once. Threshold limits are inclusive: a restart storm accepts both 1 and 1000. Zero is allowed
// for the dwell and the resolve delay, but not for the window of a condition that needs one.
FormIssues validateAlertRule(const AlertRule& rule) {
    const ConditionSpec& spec = conditionSpec(rule.condition);
    FormIssues issues;
    auto add = [&](const char* field, std::string message) {
        issues.push_back(FormIssue{field, std::move(message), true});
    };
    if (rule.name.empty()) add("name", "Give the rule a name \u2014 it is what the alert will be called.");
    // A threshold that is not a number compares false both ways, so it is refused explicitly.
    if (spec.thresholdKind != ThresholdKind::None &&
        (!std::isfinite(rule.threshold) || rule.threshold < spec.minThreshold || rule.threshold > spec.maxThreshold))
        add("threshold", thresholdMessage(spec));
    if (spec.needsWindow && rule.windowSec <= 0)
        add("window", "This condition measures a rate, so it needs a window longer than zero.");
    if (rule.forSec < 0) add("for", "A dwell time cannot be negative.");
    if (rule.resolveAfterSec < 0) add("resolveAfter", "A resolve delay cannot be negative.");
    char c = 0;
    // The && runs the search before the message is built, so c already holds the found character.
    if (!rule.targetGlob.empty() && firstUnsupportedGlobChar(rule.targetGlob, c)) add("targetGlob", globMessage(c));
    if (!rule.excludeGlob.empty() && firstUnsupportedGlobChar(rule.excludeGlob, c)) add("excludeGlob", globMessage(c));
    return issues;
}

RuleImportResult importAlertRules(const std::string& text) {
    RuleImportResult result;
    // The last argument turns exceptions off; broken input comes back as a discarded value, tested
    // next.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        result.warnings.push_back("That is not valid JSON.");
        return result;
    }
    const auto rulesIt = document.is_object() ? document.find("rules") : document.end();
    if (!document.is_object() || rulesIt == document.end() || !rulesIt->is_array()) {
        result.warnings.push_back("This does not look like an exported Ovrin rule set \u2014 no `rules` array.");
        return result;
    }
    size_t n = 0;
    for (const json& element : *rulesIt) {
        // Counted before the object check, so numbers in warnings and made-up ids give the 1-based
        // position in the file: if the second element is skipped, an id-less third still becomes
        // "imported-3".
        ++n;
        if (!element.is_object()) {
            result.warnings.push_back("Rule " + std::to_string(n) + " is not an object; skipped.");
            continue;
        }
        AlertRule rule = readRule(element);
        if (rule.id.empty()) rule.id = "imported-" + std::to_string(n);
        if (rule.name.empty()) rule.name = conditionSpec(rule.condition).title;
        // A rule with problems is reported but kept, so ok can be true alongside warnings. The
        // name was filled in above so that each sentence has something to start with.
        for (const FormIssue& issue : validateAlertRule(rule))
            if (issue.blocking) result.warnings.push_back(rule.name + ": " + issue.message);
        result.rules.push_back(std::move(rule));
    }
    // Has to wait until all rules are read, since it needs every id of the file, including those
    // made up above.
    makeIdsDistinct(result.rules, result.warnings);
    result.ok = !result.rules.empty();
    // Only for a file that gave no other reason: an empty array gets this sentence, while an array
    // of plain numbers already has one warning per skipped element.
    if (result.rules.empty() && result.warnings.empty()) result.warnings.push_back("The file contained no rules.");
    return result;
}

std::string exportAlertRules(const std::vector<AlertRule>& rules) {
    // Created explicitly as an array, so an empty rule list is written as [] and not as null,
    // which importAlertRules would reject as having no rules array.
    json array = json::array();
    for (const AlertRule& rule : rules) array.push_back(ruleToJson(rule));
    const json document{{"schema", "ovrin.swarm.alertrules/v1"}, {"rules", std::move(array)}};
    // The replace handler matters because dump throws on invalid UTF-8 by default, and names or
    // globs may hold arbitrary bytes.
    return document.dump(2, ' ', false, json::error_handler_t::replace);
}

} // namespace ovrin::swarm
