/*
 * Pins down the behaviour of the swarm alert rule engine: the condition catalogue, the starting
 * rules, glob matching, rule checks, target previews, and JSON import and export. Small helpers
 * build a rule from a condition or reduce results to field names or ids, so expectations compare
 * whole ordered lists. Globs, rule checks and imports run as parameterised tables, where one test
 * body serves many rows and a new case is usually a new row. The round-trip tests feed export
 * output back through import, so a format change has to be made on both sides. The tests share no
 * mutable state and can run in any order.
 */
#include "swarm/engine/SwarmRules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <unordered_set>

namespace ovrin::swarm {
namespace {

// Sets only what decides a check: condition, threshold and window. Everything else keeps the
// AlertRule defaults, so a row expecting no issues also relies on those defaults passing
// validation. The enum is cast because AlertRule stores the condition as a plain integer.
AlertRule rule(ConditionKind kind, double threshold = 0.0, int32_t windowSec = 0) {
    AlertRule r;
    r.id = "r";
    r.name = "rule";
    r.condition = static_cast<int32_t>(kind);
    r.threshold = threshold;
    r.windowSec = windowSec;
    return r;
}

// Keeps the order in which the issues were reported, so comparing the result also checks the order
// of the checks. It asserts on the way that each issue is blocking; a non-blocking issue added to
// the validator would fail here even if the field list matched. EXPECT is needed because the fatal
// ASSERT macros cannot be used in a function that returns a value.
std::vector<std::string> fieldsOf(const FormIssues& issues) {
    std::vector<std::string> fields;
    for (const FormIssue& issue : issues) {
        EXPECT_TRUE(issue.blocking) << issue.field;
        fields.push_back(issue.field);
    }
    return fields;
}

// Order and duplicates are preserved, so one comparison covers the count, the sequence and any
// renaming.
std::vector<std::string> idsOf(const std::vector<AlertRule>& rules) {
    std::vector<std::string> ids;
    for (const AlertRule& r : rules) ids.push_back(r.id);
    return ids;
}

// Compares field by field and prints the rule id on failure. A field added to AlertRule has to be
// added here too, or the round-trip test will not notice that it gets lost. The threshold
// comparison is exact, with no tolerance.
void expectSameRule(const AlertRule& a, const AlertRule& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.condition, b.condition) << a.id;
    EXPECT_EQ(a.targetGlob, b.targetGlob) << a.id;
    EXPECT_EQ(a.excludeGlob, b.excludeGlob) << a.id;
    EXPECT_EQ(a.threshold, b.threshold) << a.id;
    EXPECT_EQ(a.windowSec, b.windowSec) << a.id;
    EXPECT_EQ(a.forSec, b.forSec) << a.id;
    EXPECT_EQ(a.resolveAfterSec, b.resolveAfterSec) << a.id;
    EXPECT_EQ(a.severity, b.severity) << a.id;
    EXPECT_EQ(a.suppressDuringUpdate, b.suppressDuringUpdate) << a.id;
    EXPECT_EQ(a.suppressDuringNodeDrain, b.suppressDuringNodeDrain) << a.id;
    EXPECT_EQ(a.channels, b.channels) << a.id;
    EXPECT_EQ(a.annotationTemplate, b.annotationTemplate) << a.id;
    EXPECT_EQ(a.enabled, b.enabled) << a.id;
}

TEST(ConditionCatalog, ListsTheEighteenConditionsInEditorOrderWithTheirScopes) {
    const auto& catalog = conditionCatalog();
    // Fatal on purpose: the loop indexes `order` by catalogue position, and a longer catalogue
    // would read past its end.
    ASSERT_EQ(catalog.size(), 18u);
    // Condition 17 sits between 13 and 14, so position and number differ from there on: index 14
    // holds condition 17 and index 15 holds condition 14. Code that has a condition number must
    // look the spec up rather than index the catalogue with it.
    const std::vector<int32_t> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 14, 15, 16};
    for (size_t i = 0; i < catalog.size(); ++i) {
        const ConditionSpec& spec = catalog[i];
        EXPECT_EQ(static_cast<int32_t>(spec.kind), order[i]) << i;
        EXPECT_EQ(spec.id, conditionIdOf(order[i]));
        EXPECT_EQ(spec.scope, conditionScopeOf(order[i])) << spec.id;
        EXPECT_FALSE(spec.title.empty() || spec.help.empty()) << spec.id;
        // Compares two booleans, so it works both ways: a spec without a threshold must have no
        // label, and a spec with one must have a label.
        EXPECT_EQ(spec.thresholdLabel.empty(), spec.thresholdKind == ThresholdKind::None) << spec.id;
        if (spec.thresholdKind != ThresholdKind::None) {
            EXPECT_LE(spec.minThreshold, spec.defaultThreshold) << spec.id;
            EXPECT_LE(spec.defaultThreshold, spec.maxThreshold) << spec.id;
        }
    }
    // Each call must return the same object, which is what lets callers hold on to references to
    // its specs.
    EXPECT_EQ(&conditionCatalog(), &catalog);
    const ConditionSpec& collector = conditionSpec(17);
    EXPECT_EQ(collector.title, "Monitoring unreachable");
    EXPECT_EQ(collector.thresholdKind, ThresholdKind::Seconds);
    EXPECT_EQ(collector.defaultThreshold, 120);
    EXPECT_TRUE(conditionSpec(14).needsWindow);
    EXPECT_TRUE(conditionSpec(2).needsWindow);
    EXPECT_FALSE(conditionSpec(15).needsWindow);
    EXPECT_EQ(conditionSpec(4).help,
              "Swarm gave up on an update and put the previous version back. For the *paused* case \u2014 which is "
              "the more common one \u2014 see \"Rolling update paused\".");
    // Numbers outside the known range, on either side, resolve to one fixed spec instead of
    // failing, and the scope lookup agrees by answering Service for 99.
    EXPECT_EQ(conditionSpec(99).id, "service_replicas_below_desired");
    EXPECT_EQ(conditionSpec(-1).id, "service_replicas_below_desired");
    EXPECT_EQ(conditionScopeOf(99), ConditionScope::Service);
    EXPECT_EQ(conditionScopeOf(10), ConditionScope::Node);
    EXPECT_EQ(conditionScopeOf(13), ConditionScope::Cluster);
}

TEST(SeededAlertRules, AreTheFifteenStartingRulesAndEveryOnePassesTheCheck) {
    // The order is part of the expectation, because the checks further down pick rules by
    // position: 5 is swarm.restart_storm, 10 swarm.node_drained, 11 swarm.quorum_lost, 13
    // swarm.capacity_committed. Inserting a rule shifts those indexes.
    const auto rules = seededAlertRules();
    EXPECT_EQ(idsOf(rules),
              (std::vector<std::string>{"swarm.no_replicas", "swarm.replicas_below_desired", "swarm.update_failed",
                                        "swarm.update_stuck", "swarm.task_rejected", "swarm.restart_storm",
                                        "swarm.task_stuck_pending", "swarm.image_drift", "swarm.node_down",
                                        "swarm.manager_unreachable", "swarm.node_drained", "swarm.quorum_lost",
                                        "swarm.no_leader", "swarm.capacity_committed",
                                        "swarm.collector_unreachable"}));
    for (const AlertRule& r : rules) {
        // A starting rule has to satisfy the same validator as a user's rule, so tightening a
        // bound or requiring a window can break the seeds.
        EXPECT_TRUE(validateAlertRule(r).empty()) << r.id;
        EXPECT_EQ(r.targetGlob, "*");
        EXPECT_TRUE(r.enabled && r.excludeGlob.empty() && r.channels.empty() && r.annotationTemplate.empty());
    }
    const AlertRule& storm = rules[5];
    EXPECT_EQ(storm.condition, static_cast<int32_t>(ConditionKind::TaskRestartStorm));
    EXPECT_EQ(storm.threshold, 5.0);
    EXPECT_EQ(storm.windowSec, 300);
    EXPECT_TRUE(storm.suppressDuringUpdate);
    EXPECT_FALSE(storm.suppressDuringNodeDrain);
    const AlertRule& noReplicas = rules[0];
    EXPECT_EQ(noReplicas.severity, static_cast<int32_t>(Severity::Critical));
    EXPECT_EQ(noReplicas.forSec, 60);
    EXPECT_TRUE(noReplicas.suppressDuringNodeDrain);
    const AlertRule& quorum = rules[11];
    EXPECT_EQ(quorum.forSec, 15);
    EXPECT_EQ(quorum.resolveAfterSec, 30);
    EXPECT_EQ(rules[10].severity, static_cast<int32_t>(Severity::Info));
    EXPECT_EQ(rules[13].threshold, 0.9);
    // The seeded value is set separately from the catalogue default: the catalogue test expects
    // 120 for condition 17, while this rule starts at 180.
    EXPECT_EQ(rules[14].threshold, 180.0);
}

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

class GlobMatchTest : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatchTest, MatchesTheWholeTextByteByByte) {
    const auto& c = GetParam();
    EXPECT_EQ(globMatch(c.pattern, c.text), c.matches) << "'" << c.pattern << "' on '" << c.text << "'";
}

// An empty pattern matches any text, not just empty text. `*` may match nothing ("web*" on "web")
// and also crosses slashes ("*" on "app/web"). Matching is case-sensitive. Brackets are ordinary
// characters, so "web-[12]" matches itself but not "web-1". The "*a*a*a*b" row has no b in its
// text, so the matcher must give up properly after its stars have absorbed every a.
INSTANTIATE_TEST_SUITE_P(SwarmRules, GlobMatchTest, ::testing::Values(
    GlobCase{"", "", true}, GlobCase{"", "anything", true}, GlobCase{"*", "", true}, GlobCase{"*", "app/web", true},
    GlobCase{"web*", "web", true}, GlobCase{"?", "", false}, GlobCase{"?", "a", true}, GlobCase{"?", "ab", false},
    GlobCase{"prod/*", "/api", false}, GlobCase{"prod/*", "prod/api", true}, GlobCase{"Web", "web", false},
    GlobCase{"*/web", "shop/web", true}, GlobCase{"*/web", "shop/web2", false}, GlobCase{"a*b*c", "axxbyyc", true},
    GlobCase{"a*b*c", "axxbyy", false}, GlobCase{"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    GlobCase{"web-[12]", "web-[12]", true}, GlobCase{"web-[12]", "web-1", false}, GlobCase{"a**", "a", true}));

// The second argument is an output that receives the offending character. In "a(b[c" both brackets
// are unsupported, and the one that comes first in the text, `(`, is reported. `*` and `?` never
// count, as they are the supported wildcards.
TEST(SwarmRules, FirstUnsupportedGlobCharReportsTheFirstSpecialByte) {
    char c = 0;
    EXPECT_FALSE(firstUnsupportedGlobChar("", c));
    EXPECT_FALSE(firstUnsupportedGlobChar("web-*?", c));
    EXPECT_TRUE(firstUnsupportedGlobChar("a(b[c", c));
    EXPECT_EQ(c, '(');
    for (char special : std::string("{}[]()|+^$")) {
        EXPECT_TRUE(firstUnsupportedGlobChar(std::string("x") + special, c));
        EXPECT_EQ(c, special);
    }
}

TEST(SwarmRules, FormatDoublePrintsSixDecimalsWithoutExponent) {
    EXPECT_EQ(formatDouble(0.0), "0.000000");
    EXPECT_EQ(formatDouble(1.0), "1.000000");
    EXPECT_EQ(formatDouble(-2.5), "-2.500000");
    EXPECT_EQ(formatDouble(1e20), "100000000000000000000.000000");
    // 1e300 has 301 digits before the point; the point and six decimals bring it to 308
    // characters. Formatting through a short fixed buffer would cut this off.
    EXPECT_EQ(formatDouble(1e300).size(), 308u);
}

// `fields` lists the expected issue fields in reporting order; an empty list means the rule must
// pass. `name` only labels failures.
struct CheckCase {
    const char* name;
    AlertRule rule;
    std::vector<std::string> fields;
};

class ValidateAlertRuleTest : public ::testing::TestWithParam<CheckCase> {};

// All failing checks are reported, not just the first, so a form can mark every bad field at once.
TEST_P(ValidateAlertRuleTest, ReportsEveryFailingCheckInOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(fieldsOf(validateAlertRule(c.rule)), c.fields) << c.name;
}

// Takes the rule by value and returns the changed copy, which lets a table row adjust fields
// inline. The parameter is a plain function pointer, so only lambdas without captures can be
// passed.
AlertRule with(AlertRule r, void (*change)(AlertRule&)) {
    change(r);
    return r;
}

// Bounds are inclusive: 1.0 passes as a ratio and 1.0000001 fails; 10 and 86400 seconds pass and 5
// fails. NaN needs its own row because every ordered comparison with it is false, so a test of the
// form "below min or above max" would accept it. A condition without a threshold ignores the
// value, as NodeDrained with 7 shows. Globs are checked even for cluster rules, which select no
// targets by name.
INSTANTIATE_TEST_SUITE_P(SwarmRules, ValidateAlertRuleTest, ::testing::Values(
    CheckCase{"ratio at its bounds", rule(ConditionKind::ServiceReplicasBelowDesired, 1.0), {}},
    CheckCase{"ratio zero", rule(ConditionKind::ServiceReplicasBelowDesired, 0.0), {}},
    CheckCase{"ratio just above", rule(ConditionKind::ServiceReplicasBelowDesired, 1.0000001), {"threshold"}},
    CheckCase{"seconds at bounds", rule(ConditionKind::TaskStuckPending, 86400), {}},
    CheckCase{"seconds low", rule(ConditionKind::TaskStuckPending, 10), {}},
    CheckCase{"seconds below", rule(ConditionKind::TaskStuckPending, 5), {"threshold"}},
    CheckCase{"not a number", rule(ConditionKind::ClusterCapacityCommitted, std::nan("")), {"threshold"}},
    CheckCase{"no threshold kind ignores it", rule(ConditionKind::NodeDrained, 7), {}},
    CheckCase{"failure rate without window", rule(ConditionKind::ServiceTaskFailureRate, 0.25, 0), {"window"}},
    CheckCase{"failure rate with window", rule(ConditionKind::ServiceTaskFailureRate, 0.25, 60), {}},
    CheckCase{"restart storm without window", rule(ConditionKind::TaskRestartStorm, 5, 0), {"window"}},
    CheckCase{"node down needs no window", rule(ConditionKind::NodeDown), {}},
    CheckCase{"negative times", with(rule(ConditionKind::NodeDown), [](AlertRule& r) {
                  r.forSec = -1;
                  r.resolveAfterSec = -1;
              }), {"for", "resolveAfter"}},
    CheckCase{"name and both globs", with(rule(ConditionKind::NodeDown), [](AlertRule& r) {
                  r.name.clear();
                  r.targetGlob = "web-[12]";
                  r.excludeGlob = "a|b";
              }), {"name", "targetGlob", "excludeGlob"}},
    CheckCase{"cluster rule globs still checked", with(rule(ConditionKind::ClusterNoLeader), [](AlertRule& r) {
                  r.targetGlob = "(x)";
              }), {"targetGlob"}},
    CheckCase{"plain globs pass", with(rule(ConditionKind::NodeDown), [](AlertRule& r) {
                  r.targetGlob = "web-*";
                  r.excludeGlob = "?x";
              }), {}}));

TEST(SwarmRules, RuleCheckMessagesNameTheBoundsAndTheCharacter) {
    auto issues = validateAlertRule(rule(ConditionKind::ServiceReplicasBelowDesired, 1.5));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].message, "Fire below must be between 0 and 1 (a ratio between 0.00 and 1.00).");
    issues = validateAlertRule(rule(ConditionKind::TaskStuckPending, 5));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].message, "Pending for longer than must be between 10 and 86400 seconds.");
    // The window of 60 keeps the missing-window issue out of the result, so the threshold message
    // is the only one.
    issues = validateAlertRule(rule(ConditionKind::TaskRestartStorm, 0, 60));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].message, "Restarts above must be between 1 and 1000.");
    AlertRule globbed = rule(ConditionKind::NodeDown);
    globbed.name.clear();
    // The matcher would take `[` literally without complaint; it is validation that stops the
    // pattern, because someone writing it probably expects a character class.
    globbed.targetGlob = "web-[12]";
    issues = validateAlertRule(globbed);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].message, "Give the rule a name \u2014 it is what the alert will be called.");
    EXPECT_EQ(issues[1].message,
              "Only `*` and `?` are supported here \u2014 `[` is matched literally, so this pattern probably selects "
              "nothing.");
}

TEST(SwarmRules, MatchRuleTargetsPreviewsServicesNodesOrTheWholeCluster) {
    SwarmSnapshot snapshot;
    // Only the first element names std::pair. The list's element type is deduced from it, and the
    // remaining braced pairs convert to that type.
    for (auto [stack, name] : {std::pair{"app", "web"}, {"infra", "proxy"}, {"app", "api"}, {"", "solo"}}) {
        SwarmService s;
        s.stack = stack;
        s.name = name;
        snapshot.services.push_back(s);
    }
    for (const char* host : {"w2", "m1", "w1"}) {
        SwarmNode n;
        n.hostname = host;
        snapshot.nodes.push_back(n);
    }
    AlertRule services = rule(ConditionKind::ServiceNoRunningReplicas);
    services.excludeGlob = "infra/*";
    RuleMatch match = matchRuleTargets(services, snapshot);
    // Services are matched and shown as "stack/name", so one without a stack becomes "/solo". The
    // result is sorted rather than in snapshot order, and `/` sorts before letters, which puts
    // "/solo" first.
    EXPECT_EQ(match.matched, (std::vector<std::string>{"/solo", "app/api", "app/web"}));
    EXPECT_EQ(match.excludedCount, 1);
    EXPECT_FALSE(match.wholeCluster);

    services.targetGlob = "app/*";
    services.excludeGlob = "*/api";
    match = matchRuleTargets(services, snapshot);
    EXPECT_EQ(match.matched, (std::vector<std::string>{"app/web"}));
    EXPECT_EQ(match.excludedCount, 1);

    AlertRule nodes = rule(ConditionKind::NodeDown);
    nodes.targetGlob = "w*";
    // Node rules match the bare hostname with no prefix, and the result is sorted too: w2 comes
    // first in the snapshot but last here.
    EXPECT_EQ(matchRuleTargets(nodes, snapshot).matched, (std::vector<std::string>{"w1", "w2"}));

    // A cluster condition has no individual targets, so the preview sets a flag and leaves the
    // list empty. Callers must test the flag before reading an empty list as "nothing matches".
    match = matchRuleTargets(rule(ConditionKind::ClusterQuorumLost), snapshot);
    EXPECT_TRUE(match.wholeCluster);
    EXPECT_TRUE(match.matched.empty());
    EXPECT_EQ(match.excludedCount, 0);
}

// `ok` and `warnings` are separate expectations: an import may succeed and still have warnings.
struct ImportCase {
    const char* name;
    const char* text;
    bool ok;
    std::vector<std::string> ids;
    std::vector<std::string> warnings;
};

class ImportAlertRulesTest : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportAlertRulesTest, ReadsWhatItCanAndSaysWhy) {
    const auto& c = GetParam();
    const RuleImportResult result = importAlertRules(c.text);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(idsOf(result.rules), c.ids) << c.name;
    EXPECT_EQ(result.warnings, c.warnings) << c.name;
}

// Shared by three rows, so a top-level array, a missing `rules` member and a `rules` member of
// another type must all give the same message.
const std::string kNoRules = "This does not look like an exported Ovrin rule set \u2014 no `rules` array.";

// In these rows `ok` is true exactly when at least one rule was imported, even if that rule has
// blocking issues. Generated ids and "Rule N" count from one and include skipped entries, so `[1,
// {}]` yields imported-2. Duplicate suffixes follow the zero-based position: a, b, a gives a-2.
// For a, a, a-1 the second rule would become a-1, but a later rule already has that id, so it
// moves on to a-2 and the file's own id survives.
INSTANTIATE_TEST_SUITE_P(SwarmRules, ImportAlertRulesTest, ::testing::Values(
    ImportCase{"not json", "{\"rules\": [", false, {}, {"That is not valid JSON."}},
    ImportCase{"empty text", "", false, {}, {"That is not valid JSON."}},
    ImportCase{"invalid utf-8", "{\"rules\":[{\"id\":\"\xff\"}]}", false, {}, {"That is not valid JSON."}},
    ImportCase{"array", "[]", false, {}, {kNoRules}},
    ImportCase{"empty object", "{}", false, {}, {kNoRules}},
    ImportCase{"rules not an array", "{\"rules\": {}}", false, {}, {kNoRules}},
    ImportCase{"no rules", "{\"rules\": []}", false, {}, {"The file contained no rules."}},
    ImportCase{"only non-objects", "{\"rules\": [1]}", false, {}, {"Rule 1 is not an object; skipped."}},
    ImportCase{"a number then an empty object", "{\"rules\": [1, {}]}", true, {"imported-2"},
               {"Rule 1 is not an object; skipped."}},
    ImportCase{"a b a", R"({"rules":[{"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"a","name":"C"}]})", true,
               {"a", "b", "a-2"}, {"Duplicate rule id; renamed to a-2."}},
    ImportCase{"a a a", R"({"rules":[{"id":"a","name":"A"},{"id":"a","name":"B"},{"id":"a","name":"C"}]})", true,
               {"a", "a-1", "a-2"}, {"Duplicate rule id; renamed to a-1.", "Duplicate rule id; renamed to a-2."}},
    ImportCase{"a rename never takes a later id",
               R"({"rules":[{"id":"a","name":"A"},{"id":"a","name":"B"},{"id":"a-1","name":"C"}]})", true,
               {"a", "a-2", "a-1"}, {"Duplicate rule id; renamed to a-2."}},
    ImportCase{"generated id meets a file id", R"({"rules":[{"id":"imported-2","name":"A"},{"name":"B"}]})", true,
               {"imported-2", "imported-2-1"}, {"Duplicate rule id; renamed to imported-2-1."}},
    ImportCase{"blocking issues still imported",
               R"({"rules":[{"id":"x","name":"Pend","condition":"task_stuck_pending","threshold":5}]})", true, {"x"},
               {"Pend: Pending for longer than must be between 10 and 86400 seconds."}}));

TEST(SwarmRules, ImportSurvivesDeepNesting) {
    // The first entry is an array nested 200,000 levels deep. Handling that with one call frame
    // per level, whether in parsing or in freeing the result, could exhaust the stack. The entry
    // must simply be skipped as a non-object, and the `{}` after it still imported.
    const size_t depth = 200'000;
    const std::string text = "{\"rules\": [" + std::string(depth, '[') + std::string(depth, ']') + ", {}]}";
    const RuleImportResult result = importAlertRules(text);
    EXPECT_EQ(idsOf(result.rules), (std::vector<std::string>{"imported-2"}));
    EXPECT_EQ(result.warnings, (std::vector<std::string>{"Rule 1 is not an object; skipped."}));
}

TEST(SwarmRules, ImportTakesEveryFieldAndIgnoresMembersOfTheWrongType) {
    const RuleImportResult result = importAlertRules(R"({"schema":"whatever","rules":[
        {"id":"n","name":"Drained","condition":"node_drained","threshold":7,"severity":"critical",
         "targetGlob":"w*","excludeGlob":"w9","windowSec":30,"forSec":5,"resolveAfterSec":6,
         "suppressDuringUpdate":false,"suppressDuringNodeDrain":false,"enabled":false,
         "channels":["ops",1,"pager",null],"annotationTemplate":"{{summary}}","extra":true},
        {"id":"t","condition":"no_such_condition","severity":"Critical","threshold":"high","windowSec":"60",
         "forSec":true,"enabled":"no","channels":"ops","name":42},
        {"id":"big","name":"Big","condition":"node_down","windowSec":1e12,"forSec":-1e12,
         "resolveAfterSec":18446744073709551615}]})");
    ASSERT_EQ(result.rules.size(), 3u);
    const AlertRule& n = result.rules[0];
    EXPECT_EQ(n.condition, static_cast<int32_t>(ConditionKind::NodeDrained));
    EXPECT_EQ(n.threshold, 7);
    EXPECT_EQ(n.severity, static_cast<int32_t>(Severity::Critical));
    EXPECT_EQ(n.targetGlob, "w*");
    EXPECT_EQ(n.excludeGlob, "w9");
    EXPECT_EQ(n.windowSec, 30);
    EXPECT_EQ(n.forSec, 5);
    EXPECT_EQ(n.resolveAfterSec, 6);
    EXPECT_FALSE(n.suppressDuringUpdate || n.suppressDuringNodeDrain || n.enabled);
    // Wrongly typed entries inside the list are dropped one by one and the strings around them
    // kept, whereas a `channels` member that is not an array, as in the next rule, leaves the list
    // empty.
    EXPECT_EQ(n.channels, (std::vector<std::string>{"ops", "pager"}));
    EXPECT_EQ(n.annotationTemplate, "{{summary}}");

    const AlertRule& t = result.rules[1];
    // An unknown condition becomes 0 and a wrongly typed name is replaced with "Replicas below
    // desired". The name must be filled in before validation runs, otherwise this rule would add a
    // missing-name warning to the list checked at the end.
    EXPECT_EQ(t.condition, 0);
    EXPECT_EQ(t.name, "Replicas below desired");
    // Severity names are case-sensitive: "critical" was accepted for the first rule, but
    // "Critical" falls back to Warning.
    EXPECT_EQ(t.severity, static_cast<int32_t>(Severity::Warning));
    EXPECT_EQ(t.threshold, 0.0);
    EXPECT_EQ(t.windowSec, 0);
    EXPECT_EQ(t.forSec, 0);
    EXPECT_TRUE(t.enabled);
    EXPECT_TRUE(t.channels.empty());

    const AlertRule& big = result.rules[2];
    // Numbers too large for 32 bits are clamped to the nearest limit instead of wrapping.
    // 18446744073709551615 is 2^64 - 1, which would turn into -1 in a plain narrowing cast and
    // then be reported as a negative time.
    EXPECT_EQ(big.windowSec, INT32_MAX);
    EXPECT_EQ(big.forSec, INT32_MIN);
    EXPECT_EQ(big.resolveAfterSec, INT32_MAX);
    // Only the clamped negative `forSec` draws a warning; members of the wrong type in the second
    // rule were dropped silently.
    EXPECT_EQ(result.warnings, (std::vector<std::string>{"Big: A dwell time cannot be negative."}));
}

TEST(SwarmRules, ExportThenImportGivesBackTheSameRules) {
    auto rules = seededAlertRules();
    rules[0].channels = {"ops", "p\u00e4ger"};
    rules[0].annotationTemplate = "Caf\u00e9 \u2014 {{service}}";
    rules[1].targetGlob = "shop/*";
    rules[1].excludeGlob = "shop/db";
    rules[1].enabled = false;
    // The sum is not exactly 0.3 in binary floating point, and the comparison is exact, so export
    // must write enough digits to recover the same double. Six decimals would not do.
    rules[2].threshold = 0.1 + 0.2;
    const std::string text = exportAlertRules(rules);
    EXPECT_NE(text.find("Caf\u00e9 \u2014"), std::string::npos) << "non-ASCII is written as UTF-8";
    // Members come out in alphabetical order with two-space indentation, which is why `rules`
    // precedes `schema` and `annotationTemplate` opens each rule. Changing the key order or layout
    // breaks these text checks even if import still works.
    EXPECT_LT(text.find("\"rules\""), text.find("\"schema\": \"ovrin.swarm.alertrules/v1\""));
    EXPECT_LT(text.find("\"annotationTemplate\""), text.find("\"windowSec\""));
    EXPECT_NE(text.find("\n  \"rules\": [\n    {\n      \"annotationTemplate\""), std::string::npos);
    const RuleImportResult back = importAlertRules(text);
    EXPECT_TRUE(back.ok);
    // The streamed message is evaluated only when the check fails, so `front()` is never called on
    // an empty list.
    EXPECT_TRUE(back.warnings.empty()) << back.warnings.front();
    ASSERT_EQ(back.rules.size(), rules.size());
    for (size_t i = 0; i < rules.size(); ++i) expectSameRule(back.rules[i], rules[i]);
}

TEST(SwarmRules, ExportOfNothingAndOfInvalidUtf8) {
    const std::string empty = exportAlertRules({});
    EXPECT_NE(empty.find("\"rules\": []"), std::string::npos);
    EXPECT_EQ(importAlertRules(empty).warnings, (std::vector<std::string>{"The file contained no rules."}));

    AlertRule broken = rule(ConditionKind::TaskRejected);
    // 0xC3 starts a two-byte UTF-8 sequence, but a space follows instead of a continuation byte.
    // Export must not throw on this; it writes the replacement character U+FFFD (bytes EF BF BD)
    // for the broken byte and keeps the space.
    broken.name = std::string("Caf\xc3") + " end";
    broken.annotationTemplate = "\xff\xfe";
    std::string text;
    ASSERT_NO_THROW(text = exportAlertRules({broken}));
    const RuleImportResult back = importAlertRules(text);
    ASSERT_EQ(back.rules.size(), 1u);
    EXPECT_EQ(back.rules[0].name, "Caf\xef\xbf\xbd end");
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each is replaced separately, giving two
    // replacement characters rather than one for the run.
    EXPECT_EQ(back.rules[0].annotationTemplate, "\xef\xbf\xbd\xef\xbf\xbd");
}

} // namespace
} // namespace ovrin::swarm
