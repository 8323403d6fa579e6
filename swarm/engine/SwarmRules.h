#pragma once

#include "swarm/engine/FormIssue.h"
#include "swarm/engine/SwarmAlertTypes.h"
#include "swarm/engine/SwarmSnapshot.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Everything that can be said about an alert rule without a live cluster: the catalogue of conditions a rule can
// watch, the rules the engine starts with, the glob patterns that pick a rule's targets, the check run before a rule
// is saved or imported, what a rule selects in a snapshot, and the rules file. All functions are pure and may be
// called from any thread; the catalogue is built once on first use and only read afterwards.
// The text forms of conditions and severities (conditionIdOf, conditionKindFromId, severityId, parseSeverity,
// severityLabel) live with the records in SwarmAlertTypes.h; serviceKey lives in SwarmMetrics.h.

namespace ovrin::swarm {

// What a condition is measured over: per service (task conditions included), per node, or once for the cluster.
enum class ConditionScope : int32_t { Service = 0, Node = 1, Cluster = 2 };

// How the editor presents a condition's threshold; None means the condition has no threshold to edit.
enum class ThresholdKind : int32_t { None = 0, Ratio = 1, Count = 2, Seconds = 3 };

struct ConditionSpec {
    ConditionKind kind = ConditionKind::ServiceReplicasBelowDesired;
    std::string id;
    std::string title;
    std::string help;
    ConditionScope scope = ConditionScope::Service;
    ThresholdKind thresholdKind = ThresholdKind::None;
    std::string thresholdLabel;
    double minThreshold = 0.0;
    double maxThreshold = 0.0;
    double defaultThreshold = 0.0;
    bool needsWindow = false;
};

// What a rule currently selects in a snapshot: matched instance keys in ascending byte order, how many the exclude
// glob took away, and whether the rule is about the whole cluster (then nothing else is filled in).
struct RuleMatch {
    std::vector<std::string> matched;
    int32_t excludedCount = 0;
    bool wholeCluster = false;
};

// ok: at least one rule was read. Rules in file order; one sentence per problem, in the order they arose.
struct RuleImportResult {
    bool ok = false;
    std::vector<AlertRule> rules;
    std::vector<std::string> warnings;
};

// The 18 conditions in the order the editor lists them.
const std::vector<ConditionSpec>& conditionCatalog();
// The entry of that kind; the first entry for a value outside the catalogue.
const ConditionSpec& conditionSpec(int32_t kind);
// Node for kinds 7 to 10, Cluster for 11, 12, 13 and 17, Service for every other value.
ConditionScope conditionScopeOf(int32_t kind);

// The rules the engine starts with, in the order the editor shows them.
std::vector<AlertRule> seededAlertRules();

// "%f": six decimals, never an exponent.
std::string formatDouble(double value);

// Whole-text, byte-wise, case-sensitive match where "?" is any one byte and "*" any run of bytes. An empty pattern
// matches everything.
bool globMatch(std::string_view pattern, std::string_view text);
// True with the first byte of the pattern that globs here do not give a meaning to ("{}[]()|+^$"); such a byte is
// matched literally, which is rarely what was meant.
bool firstUnsupportedGlobChar(std::string_view pattern, char& out);

// The live preview of the rule editor.
RuleMatch matchRuleTargets(const AlertRule& rule, const SwarmSnapshot& snapshot);

// Every problem of the rule, all blocking; empty when the rule can be saved.
FormIssues validateAlertRule(const AlertRule& rule);

// Reads a rules file ("ovrin.swarm.alertrules/v1"). Never throws: every problem becomes a warning sentence. Ids come
// out distinct, and the integer fields are clamped into their int32 range.
RuleImportResult importAlertRules(const std::string& text);
// Writes a rules file: two-space indent, members sorted by name, UTF-8 kept as is. Bytes that are not valid UTF-8
// are written as U+FFFD rather than failing.
std::string exportAlertRules(const std::vector<AlertRule>& rules);

} // namespace ovrin::swarm
