// The swarm editors' form checks, one table per check over the edges of each of its rules, plus the small text
// functions the editors share.
#include <gtest/gtest.h>

#include "swarm/engine/SwarmCommands.h"
#include "swarm/ui/SwarmFormChecks.h"

#include <nlohmann/json.hpp>

namespace ovrin {
namespace {

// A finding as one line: "!" marks a blocking one, "?" a warning.
std::vector<std::string> lines(const std::vector<FormIssue>& issues) {
    // Folding a finding into one string lets a single comparison cover field, severity, wording
    // and order, and makes a failed test readable.
    std::vector<std::string> out;
    for (const FormIssue& issue : issues) out.push_back(issue.field + (issue.blocking ? "!" : "?") + issue.message);
    return out;
}

using Lines = std::vector<std::string>;

const std::string kBareName = "argv?An absolute path is safer than a bare name: this runs with the environment Ovrin "
                              "was launched from, not your shell's.";
const std::string kNothingToRun =
    "argv!Give this command something to run — the program first, then each argument.";
// Comes in addition to the finding above, not in its place: an enabled command with no usable
// argument list gets both.
const std::string kEnabledEmpty = "argv!This command is enabled but has nothing to run.";
const std::string kSingleManager =
    "managers?Only one manager. Monitoring stops if that node goes down — which is when you would most want it.";
const std::string kControl = "control?Control actions are allowed on this cluster. They still require the global "
                             "read-only setting to be off, and every action is confirmed and recorded.";
const std::string kPoll = "poll!Poll interval must be between 3 and 300 seconds, or 0 to inherit.";
const std::string kTaskPoll = "taskPoll!Task poll interval must be between 5 and 600 seconds, or 0 to inherit.";

// The enabled flag, rate limit and timeout keep the struct's defaults, which must themselves pass
// the checks for the "fine" case to hold.
SwarmAlertCommandDef command(int id, std::string name, std::string argvJson) {
    SwarmAlertCommandDef c;
    c.id = id;
    c.name = std::move(name);
    c.argvJson = std::move(argvJson);
    return c;
}

TEST(SwarmFormChecks, AlertCommandRulesAtTheirEdges) {
    // The blanks around the first name are deliberate: duplicates are found only if stored names
    // are trimmed and lowered as well as the typed one.
    const std::vector<SwarmAlertCommandDef> stored{command(1, " Page On-Call\t", R"(["/usr/bin/true"])"),
                                                   command(2, "restart", R"(["/usr/bin/true"])")};
    struct Case {
        const char* what;
        SwarmAlertCommandDef command;
        Lines expected;
    };
    // Takes the definition by value, so each case changes its own copy and the shared base stays
    // valid.
    auto with = [](SwarmAlertCommandDef c, auto change) {
        change(c);
        return c;
    };
    // Id 0 matches no stored command, so the name is compared with all of them. The case that sets
    // id 1 shows that a command is not its own duplicate.
    const SwarmAlertCommandDef fine = command(0, "notify", R"(["/usr/bin/notify-send","a b"])");
    // Spaces and tabs are trimmed but a line break is not, so "restart\n" differs from "restart".
    // The duplicate message quotes the typed name, trimmed. A forward slash makes a path, so
    // "./page" passes while a name with backslashes counts as bare. An array holding one blank
    // string does have an argument, so enabling it adds no second finding, unlike "[1]", which is
    // no valid list at all.
    const Case cases[] = {
        {"fine", fine, {}},
        {"blank name", with(fine, [](auto& c) { c.name = " \t "; }),
         {"name!Give this command a name — the alert rules refer to it by name."}},
        {"name only differing by case and blanks", with(fine, [](auto& c) { c.name = "  page on-call "; }),
         {"name!Another command is already called \"page on-call\"."}},
        {"its own stored name", with(fine, [](auto& c) { c.id = 1, c.name = "Page On-Call"; }), {}},
        {"a line break is not a blank", with(fine, [](auto& c) { c.name = "restart\n"; }), {}},
        {"not JSON", with(fine, [](auto& c) { c.argvJson = "/usr/bin/true"; }), {kNothingToRun}},
        {"empty array", with(fine, [](auto& c) { c.argvJson = "[]"; }), {kNothingToRun}},
        {"a number in the array", with(fine, [](auto& c) { c.argvJson = R"(["/bin/x",3])"; }), {kNothingToRun}},
        {"blank program", with(fine, [](auto& c) { c.argvJson = R"(["","x"])"; }),
         {"argv!The program to run cannot be blank."}},
        {"bare name", with(fine, [](auto& c) { c.argvJson = R"(["notify-send"])"; }), {kBareName}},
        {"backslashes make no path here", with(fine, [](auto& c) { c.argvJson = R"(["C:\\tools\\page.exe"])"; }),
         {kBareName}},
        {"relative path", with(fine, [](auto& c) { c.argvJson = R"(["./page"])"; }), {}},
        {"rate limit 0", with(fine, [](auto& c) { c.rateLimitSec = 0; }), {}},
        {"rate limit -1", with(fine, [](auto& c) { c.rateLimitSec = -1; }),
         {"rateLimit!A rate limit cannot be negative. Zero means the built-in one-minute minimum."}},
        {"timeout 1", with(fine, [](auto& c) { c.timeoutSec = 1; }), {}},
        {"timeout 0", with(fine, [](auto& c) { c.timeoutSec = 0; }),
         {"timeout!A timeout of zero would let a hung command sit forever."}},
        {"enabled with nothing to run", with(fine, [](auto& c) { c.enabled = true, c.argvJson = "[1]"; }),
         {kNothingToRun, kEnabledEmpty}},
        {"enabled and blank program", with(fine, [](auto& c) { c.enabled = true, c.argvJson = R"([""])"; }),
         {"argv!The program to run cannot be blank."}},
        {"everything at once, in rule order",
         with(fine, [](auto& c) { c.name = "RESTART", c.enabled = true, c.argvJson = "", c.rateLimitSec = -5,
                                  c.timeoutSec = -1; }),
         {"name!Another command is already called \"RESTART\".", kNothingToRun,
          "rateLimit!A rate limit cannot be negative. Zero means the built-in one-minute minimum.",
          "timeout!A timeout of zero would let a hung command sit forever.", kEnabledEmpty}},
    };
    // Whole lists are compared, so an extra finding or a changed order fails as well.
    for (const Case& c : cases) EXPECT_EQ(lines(validateAlertCommand(c.command, stored)), c.expected) << c.what;
}

// Both poll intervals and the control flag stay at their defaults, which must raise no finding for
// the "fine" case.
SwarmClusterDef cluster(int id, std::string name, std::vector<int> managers) {
    SwarmClusterDef c;
    c.id = id;
    c.name = std::move(name);
    c.managerProfileIds = std::move(managers);
    return c;
}

TEST(SwarmFormChecks, ClusterRulesAtTheirEdges) {
    // The odd spacing of the first name shows up again in the expected message, because a
    // duplicate is reported in the stored spelling, untrimmed, unlike alert commands, which quote
    // the typed one.
    const std::vector<SwarmClusterDef> stored{cluster(4, "  Production ", {1, 2}), cluster(5, "staging", {3, 4})};
    struct Case {
        const char* what;
        SwarmClusterDef cluster;
        Lines expected;
    };
    auto with = [](SwarmClusterDef c, auto change) {
        change(c);
        return c;
    };
    // Two different managers are the least that passes without a finding, since one alone already
    // gives a warning.
    const SwarmClusterDef fine = cluster(0, "edge", {7, 8});
    // The list {7, 7} counts as two entries, so it gets the repeat finding and not the
    // single-manager warning. Both ends of each interval range are allowed: 3 and 300 pass while 2
    // and 301 fail, and for tasks 5 and 600 pass while 4 and 601 fail. Zero passes as "inherit",
    // but -1 is refused. Allowing control gives a warning, which does not block saving.
    const Case cases[] = {
        {"fine", fine, {}},
        {"blank name", with(fine, [](auto& c) { c.name = "\t \t"; }), {"name!Give the cluster a name."}},
        {"duplicate names the stored spelling", with(fine, [](auto& c) { c.name = "PRODUCTION\t"; }),
         {"name!Another cluster is already called   Production ."}},
        {"the same cluster saved again", with(fine, [](auto& c) { c.id = 4, c.name = "Production"; }), {}},
        {"no managers", with(fine, [](auto& c) { c.managerProfileIds.clear(); }),
         {"managers!Add at least one connection to reach a manager through."}},
        {"one manager", with(fine, [](auto& c) { c.managerProfileIds = {7}; }), {kSingleManager}},
        {"one connection twice", with(fine, [](auto& c) { c.managerProfileIds = {7, 7}; }),
         {"managers!The same connection is listed more than once."}},
        {"two repeats give one finding", with(fine, [](auto& c) { c.managerProfileIds = {7, 8, 7, 8}; }),
         {"managers!The same connection is listed more than once."}},
        {"poll 0", with(fine, [](auto& c) { c.pollIntervalSec = 0; }), {}},
        {"poll 2", with(fine, [](auto& c) { c.pollIntervalSec = 2; }), {kPoll}},
        {"poll 3", with(fine, [](auto& c) { c.pollIntervalSec = 3; }), {}},
        {"poll 300", with(fine, [](auto& c) { c.pollIntervalSec = 300; }), {}},
        {"poll 301", with(fine, [](auto& c) { c.pollIntervalSec = 301; }), {kPoll}},
        {"poll -1 (not a number)", with(fine, [](auto& c) { c.pollIntervalSec = -1; }), {kPoll}},
        {"task poll 4", with(fine, [](auto& c) { c.taskPollIntervalSec = 4; }), {kTaskPoll}},
        {"task poll 5", with(fine, [](auto& c) { c.taskPollIntervalSec = 5; }), {}},
        {"task poll 600", with(fine, [](auto& c) { c.taskPollIntervalSec = 600; }), {}},
        {"task poll 601", with(fine, [](auto& c) { c.taskPollIntervalSec = 601; }), {kTaskPoll}},
        {"control allowed", with(fine, [](auto& c) { c.allowControl = true; }), {kControl}},
        {"everything at once, in rule order",
         with(fine, [](auto& c) { c.name = "Staging", c.managerProfileIds = {9}, c.pollIntervalSec = 1,
                                  c.taskPollIntervalSec = 1000, c.allowControl = true; }),
         {"name!Another cluster is already called staging.", kSingleManager, kPoll, kTaskPoll, kControl}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines(validateSwarmCluster(c.cluster, stored)), c.expected) << c.what;
}

TEST(SwarmFormChecks, BlockingTestAndFieldLookup) {
    // The order matters for the lookups below: a warning comes before the blocking finding for the
    // same field, and another warning follows it.
    const std::vector<FormIssue> issues{{"managers", "single", false},
                                        {"name", "taken", true},
                                        {"managers", "twice", true},
                                        {"managers", "later warning", false}};
    EXPECT_TRUE(hasNoBlockingIssue({}));
    EXPECT_TRUE(hasNoBlockingIssue({issues[0], issues[3]})) << "warnings never block";
    EXPECT_FALSE(hasNoBlockingIssue(issues));
    // Skips the earlier warning, since the severity has to match as well as the field.
    EXPECT_EQ(firstIssueFor(issues, "managers", true), "twice");
    EXPECT_EQ(firstIssueFor(issues, "managers", false), "single");
    // The name has a blocking finding but no warning, and the lookup does not fall back from one
    // to the other, so the text is empty.
    EXPECT_EQ(firstIssueFor(issues, "name", false), "");
    EXPECT_EQ(firstIssueFor(issues, "poll", true), "");
}

TEST(SwarmFormChecks, ArgumentListsRoundTripAsCompactUtf8Json) {
    struct Case {
        std::vector<std::string> argv;
        const char* json;
    };
    const Case cases[] = {
        {{}, "[]"},
        {{"/usr/bin/env", "a b"}, R"(["/usr/bin/env","a b"])"},
        {{"/bin/echo", "Grüße — ✓", "quote \" and \\ back"}, "[\"/bin/echo\",\"Grüße — ✓\",\"quote \\\" and \\\\ back\"]"},
        {{"/bin/printf", "tab\there\nline"}, R"(["/bin/printf","tab\there\nline"])"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serializeArgv(c.argv), c.json);
        // Reading the text back with the engine's own parser shows that what the editors write is
        // what the engine will run.
        EXPECT_EQ(swarm::parseArgvJson(serializeArgv(c.argv)), c.argv) << c.json;
    }
    // Bytes that are not UTF-8 are replaced, not thrown about, and the result still parses.
    const std::string broken = serializeArgv({"/bin/x", std::string("a\xff\xfe" "b")});
    // Each of the two bad bytes becomes one replacement character, three bytes long. The literal
    // is split before the b because b is a hex digit and would join the escape.
    EXPECT_EQ(broken, "[\"/bin/x\",\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"]");
    EXPECT_EQ(swarm::parseArgvJson(broken).size(), 2u);
}

TEST(SwarmFormChecks, CaseInsensitiveSearchLowersOnlyTheHaystack) {
    struct Case {
        const char* haystack;
        const char* needle;
        bool found;
    };
    // The needle has to arrive in lower case: "eu" is found in "Production EU" but "EU" is not.
    // Lowering covers ASCII letters only, so "ÄRGER" does not match "ärger". An empty needle
    // matches everything, even an empty haystack.
    const Case cases[] = {
        {"Production EU", "eu", true},   {"Production EU", "EU", false}, {"anything", "", true},
        {"", "", true},                  {"", "a", false},               {"ÄRGER", "ärger", false},
        {"web-API_v2", "api_v", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(containsIgnoringCase(c.haystack, c.needle), c.found) << c.haystack << " / " << c.needle;
}

} // namespace
} // namespace ovrin
