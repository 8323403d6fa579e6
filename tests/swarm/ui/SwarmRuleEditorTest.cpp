/*
 * Exercises the alert rule editor from the list through the form to the export and import panels.
 * The editor works on its own copy of the rules and hands the complete list to the save callback
 * after each accepted change; the fixture stores those lists, so a test can tell a change on
 * screen from one that was committed. Some steps go through clicks and typing, others call the
 * editor directly and then run frames so that the widgets catch up. The duration, number and
 * import merge helpers are tested without the dialog.
 */
#include "swarm/ui/SwarmRuleEditor.h"

#include "lumo/controls/Toggle.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextField.h"
#include "swarm/engine/SwarmRules.h"
#include "swarm/ui/SwarmRuleTransfer.h"
#include "tests/shell/HostedViewHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using swarm::AlertRule;

// Threshold and window come from the condition's catalogue entry, so a rule starts with values
// that fit its kind. The window is 300 seconds where the condition measures over time and 0 where
// it does not.
AlertRule makeRule(const std::string& id, const std::string& name, swarm::ConditionKind kind) {
    AlertRule r;
    r.id = id;
    r.name = name;
    r.condition = static_cast<int32_t>(kind);
    r.threshold = swarm::conditionSpec(r.condition).defaultThreshold;
    r.windowSec = swarm::conditionSpec(r.condition).needsWindow ? 300 : 0;
    return r;
}

std::vector<AlertRule> threeRules() {
    return {makeRule("a", "Alpha", swarm::ConditionKind::ServiceNoRunningReplicas),
            makeRule("b", "Bravo", swarm::ConditionKind::NodeDown),
            makeRule("c", "Charlie", swarm::ConditionKind::ClusterNoLeader)};
}

// Services are given as "stack/name". "/api" yields an empty stack and the name "api"; a key
// without a slash would become both stack and name, because npos + 1 wraps to 0.
std::shared_ptr<const swarm::SwarmSnapshot> snapshotWith(std::vector<std::string> services,
                                                        std::vector<std::string> nodes = {}) {
    auto s = std::make_shared<swarm::SwarmSnapshot>();
    for (const std::string& key : services) {
        swarm::SwarmService service;
        const size_t slash = key.find('/');
        service.stack = key.substr(0, slash);
        service.name = key.substr(slash + 1);
        s->services.push_back(service);
    }
    for (const std::string& host : nodes) {
        swarm::SwarmNode node;
        node.hostname = host;
        s->nodes.push_back(node);
    }
    return s;
}

// The editor shown as the shell shows it, with the owner's callback recording every list it is handed.
class SwarmRuleEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Room for the whole 760 x 680 dialog, as on a real screen.
        ui.r.width = 1200;
        ui.r.height = 900;
        editor.setOnSave([this](std::vector<AlertRule> rules) { commits.push_back(std::move(rules)); });
    }
    // A null snapshot stands for no connected cluster. Commits are not cleared here, so a test
    // that calls this twice keeps counting from the first call.
    void show(std::vector<AlertRule> rules, std::shared_ptr<const swarm::SwarmSnapshot> snap = nullptr) {
        editor.open(std::move(rules), std::move(snap));
        ui.frames(2);
    }
    // The text field right after the label, in tree order.
    lumo::TextField* fieldAfter(const std::string& label) {
        // The search does not stop at the end of the label's row: a label without a field of its
        // own yields the next field further down. The result is null if none follows.
        std::vector<lumo::Widget*> flat;
        collect(ui.layer(), flat);
        for (size_t i = 0; i < flat.size(); ++i)
            if (flat[i]->text() == label)
                for (size_t j = i + 1; j < flat.size(); ++j)
                    if (auto* f = dynamic_cast<lumo::TextField*>(flat[j])) return f;
        return nullptr;
    }
    static void collect(lumo::Widget* w, std::vector<lumo::Widget*>& out) {
        // A hidden widget is skipped with its whole subtree, so fieldAfter finds just what the
        // user could see.
        if (!w || !w->visible) return;
        out.push_back(w);
        for (auto& c : w->children) collect(c.get(), out);
    }
    // Replaces the field's text as typing would: focus, select all, type.
    void typeInto(lumo::TextField* field, const std::string& text) {
        // A failed ASSERT leaves this helper, not the calling test, which carries on.
        ASSERT_NE(field, nullptr);
        ui.ctx.setFocus(field);
        field->setText("");
        // For an empty text nothing is typed below, so this call is what tells the form that the
        // field was cleared.
        field->onChange("");
        ui.typeText(text);
    }
    bool showsPrefix(const std::string& prefix) const {
        for (const std::string& t : ui.texts())
            if (t.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // The harness holds on to the editor, so the editor must be declared first: members are built
    // in this order and destroyed in reverse.
    SwarmRuleEditor editor;
    test::HostedViewHarness ui{editor};
    std::vector<std::vector<AlertRule>> commits;
};

TEST_F(SwarmRuleEditorTest, NewRuleOnAnEmptyListStartsFromTheFirstCondition) {
    show({});
    EXPECT_TRUE(ui.shows("No rules. Nothing will alert until you add one or reset to the defaults."));
    ui.click("New rule\u2026");
    EXPECT_TRUE(ui.shows("Alert Rule"));
    EXPECT_EQ(editor.form.name, "Replicas below desired");
    EXPECT_TRUE(ui.shows("Fire below (0\u20131, e.g. 0.9 = 90%)"));
    // The default of 1 means 100% of the desired replicas, so a single missing one is enough to
    // fall below it.
    EXPECT_EQ(fieldAfter("Fire below (0\u20131, e.g. 0.9 = 90%)")->value(), "1");
    EXPECT_FALSE(ui.shows("Measured over"));
    EXPECT_EQ(fieldAfter("Services (glob)")->value(), "*");
    EXPECT_TRUE(ui.shows("warning"));
    EXPECT_TRUE(editor.form.suppressDuringUpdate && editor.form.suppressDuringNodeDrain && editor.form.enabled);
    EXPECT_EQ(editor.form.id.rfind("rule-", 0), 0u);
    EXPECT_TRUE(ui.shows("No cluster is connected, so there is nothing to match against yet."));

    // Nothing has been committed up to here; the rule exists just in the form until Save.
    typeInto(fieldAfter("Name"), "Web is short");
    ui.click("Save");
    ASSERT_EQ(commits.size(), 1u);
    ASSERT_EQ(commits.back().size(), 1u);
    EXPECT_EQ(commits.back()[0].name, "Web is short");
    EXPECT_TRUE(ui.shows("Saved \"Web is short\"."));
    EXPECT_TRUE(ui.shows("Alert Rules"));
}

TEST_F(SwarmRuleEditorTest, ChangingTheConditionResetsThresholdAndWindowAndShowsItsFields) {
    show({});
    editor.resetForm();
    ui.frames();
    // A value that differs from the default, to prove that choosing a condition overwrites the
    // window instead of keeping what was there.
    editor.form.windowSec = 30;
    editor.chooseCondition(2);  // Task failure rate
    ui.frames();
    EXPECT_DOUBLE_EQ(editor.form.threshold, 0.25);
    EXPECT_EQ(editor.form.windowSec, 60);
    EXPECT_EQ(fieldAfter("Failure ratio above (0\u20131, e.g. 0.9 = 90%)")->value(), "0.25");
    EXPECT_EQ(fieldAfter("Measured over")->value(), "1m");

    editor.chooseCondition(11);  // Quorum lost
    ui.frames();
    EXPECT_EQ(editor.form.windowSec, 0);
    EXPECT_DOUBLE_EQ(editor.form.threshold, 0.0);
    // A condition about the whole cluster has no window and no targets, so those fields go away;
    // the dwell time still applies.
    for (const char* hidden : {"Measured over", "Services (glob)", "Nodes (glob)", "Except (glob)"})
        EXPECT_FALSE(ui.shows(hidden)) << hidden;
    EXPECT_TRUE(ui.shows("Must persist for"));

    editor.chooseCondition(14);  // Monitoring unreachable: seconds
    ui.frames();
    // The threshold is in seconds here and shown as a duration: 120 reads "2m".
    EXPECT_EQ(fieldAfter("Unreachable for longer than (seconds, or 5m / 2h)")->value(), "2m");
    editor.chooseCondition(99);  // outside the catalogue: ignored
    EXPECT_EQ(editor.form.condition, static_cast<int32_t>(swarm::ConditionKind::CollectorUnreachable));
}

TEST_F(SwarmRuleEditorTest, RefusedSavesShowTheFindingBelowItsFieldAndCommitNothing) {
    show(threeRules());
    editor.resetForm();
    ui.frames();
    typeInto(fieldAfter("Name"), "");
    // The duration parser keeps the minus sign, so -5 reaches validation and is refused rather
    // than quietly becoming 0.
    typeInto(fieldAfter("Must persist for"), "-5");
    ui.click("Save");
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(editor.formOpen);
    EXPECT_TRUE(ui.shows("Give the rule a name \u2014 it is what the alert will be called."));
    EXPECT_TRUE(ui.shows("A dwell time cannot be negative."));
    EXPECT_EQ(editor.rules.size(), 3u);

    // Unreadable seconds become 0, which "Unreachable for longer than" refuses; the rebuilt form shows 0.
    editor.chooseCondition(14);
    // Name and dwell time are made valid again so that the threshold is the one thing left to
    // refuse.
    editor.form.name = "Quiet";
    editor.form.forSec = 0;
    ui.frames();
    typeInto(fieldAfter("Unreachable for longer than (seconds, or 5m / 2h)"), "abc");
    ui.click("Save");
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(showsPrefix("Unreachable for longer than must be between 10 and 86400"));
    EXPECT_EQ(fieldAfter("Unreachable for longer than (seconds, or 5m / 2h)")->value(), "0");

    ui.click("Cancel");
    EXPECT_FALSE(editor.formOpen);
    EXPECT_TRUE(commits.empty());
}

TEST_F(SwarmRuleEditorTest, AFindingForAHiddenFieldShowsAboveTheButtonsAndCanBeCleared) {
    AlertRule cluster = makeRule("q", "Quorum", swarm::ConditionKind::ClusterQuorumLost);
    // The brackets make this pattern invalid, yet a quorum condition shows no pattern field to put
    // the finding under. Without the message above the buttons, Save would be refused for no
    // visible reason.
    cluster.targetGlob = "web-[0-9]";
    show({cluster});
    editor.editRule(0);
    ui.frames();
    ui.click("Save");
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(showsPrefix("Target pattern (not used by this condition): Only `*` and `?` are supported here"));
    ui.click("Clear unused patterns");
    ui.click("Save");
    ASSERT_EQ(commits.size(), 1u);
    // Clearing sets the pattern back to "*", which is valid, and the rule keeps its id.
    EXPECT_EQ(commits.back()[0].targetGlob, "*");
    EXPECT_EQ(commits.back()[0].id, "q");
}

TEST_F(SwarmRuleEditorTest, ListActionsCommitTheWholeListAtOnce) {
    show(threeRules());
    // The copy goes in right after its source, so Bravo at 1 gives "Bravo (copy)" at 2 with an id
    // of its own. List actions commit at once, without a Save.
    editor.duplicateRule(1);
    ui.frames();
    ASSERT_EQ(editor.rules.size(), 4u);
    EXPECT_EQ(editor.rules[2].name, "Bravo (copy)");
    EXPECT_EQ(editor.rules[2].id.rfind("rule-", 0), 0u);
    EXPECT_TRUE(ui.shows("Duplicated \"Bravo\"."));
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits.back().size(), 4u);

    ui.click("Edit this rule");  // the first row's
    EXPECT_EQ(editor.selectedIndex, 0);
    EXPECT_EQ(fieldAfter("Name")->value(), "Alpha");
    typeInto(fieldAfter("Name"), "Alpha two");
    ui.click("Save");
    EXPECT_EQ(commits.back()[0].name, "Alpha two");
    // Editing replaces the rule in place under its old id; a new id would make it a different
    // rule.
    EXPECT_EQ(commits.back()[0].id, "a");

    auto* toggle = ui.first<lumo::Toggle>();
    ASSERT_NE(toggle, nullptr);
    // The first toggle in the tree is the one on the first row, so rule 0 is switched off.
    toggle->onChange(false);
    EXPECT_FALSE(commits.back()[0].enabled);
    EXPECT_EQ(commits.back().size(), 4u);

    // Each call removes the current first rule: Alpha two, Bravo, Bravo (copy), then Charlie. That
    // is why the status below names Charlie, and the ignored fifth call must not replace it.
    for (int i = 0; i < 4; ++i) editor.deleteRule(0);
    editor.deleteRule(0);  // nothing left: ignored
    ui.frames();
    EXPECT_TRUE(editor.rules.empty());
    EXPECT_TRUE(ui.shows("No rules. Nothing will alert until you add one or reset to the defaults."));
    EXPECT_TRUE(ui.shows("Deleted \"Charlie\"."));
    EXPECT_TRUE(commits.back().empty());

    // Compared by count, because without a provider the last committed list would look the same
    // whether or not another commit followed.
    const size_t before = commits.size();
    ui.click("Reset to defaults");  // no provider: nothing happens
    EXPECT_EQ(commits.size(), before);
    editor.setSeededRulesProvider([] { return swarm::seededAlertRules(); });
    editor.rules = threeRules();
    ui.click("Reset to defaults");
    EXPECT_EQ(commits.back().size(), swarm::seededAlertRules().size());
    EXPECT_TRUE(ui.shows("Restored the seeded rule set."));
}

TEST_F(SwarmRuleEditorTest, NewIdsSkipEveryIdTheListAlreadyHolds) {
    // The counter is process-wide: read where it stands, then store what it would hand out next, as a list saved by
    // an earlier run would hold them.
    const std::string probe = editor.newRuleId();
    // An id looks like "rule-7-1952". Five characters are skipped to reach the counter, and stoi
    // stops at the next dash.
    const int n = std::stoi(probe.substr(5));
    const std::string suffix = probe.substr(probe.rfind('-'));
    auto idOf = [&](int k) { return "rule-" + std::to_string(k) + suffix; };
    // If the probe was 7, the list holds 8 and 9, so the next id has to be 10. Handing out 8 again
    // would give two rules the same id.
    show({makeRule(idOf(n + 1), "Earlier", swarm::ConditionKind::NodeDown),
          makeRule(idOf(n + 2), "Earlier too", swarm::ConditionKind::NodeDown)});
    EXPECT_EQ(editor.newRuleId(), idOf(n + 3));
    EXPECT_EQ(suffix, "-1952");  // FNV-1a 64 of "ovrin" is 0x6ad4df4fbd9eb061
}

struct DurationCase {
    const char* text;
    int32_t seconds;
};

class ParseDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(ParseDurationTest, ReadsCountsWithAnOptionalUnit) {
    EXPECT_EQ(SwarmRuleEditor::parseDuration(GetParam().text), GetParam().seconds) << GetParam().text;
}

// Whole digits are read first, then the last character as the unit: "1.5h" is 1 x 3600, and "5M"
// is 5 seconds because units are lower case. A count too big for 32 bits gives 0, but a product
// that is too big is capped: 999999 x 3600 = 3599996400 becomes 2147483647.
INSTANTIATE_TEST_SUITE_P(SwarmRuleEditor, ParseDurationTest,
                         ::testing::Values(DurationCase{"", 0}, DurationCase{"5m", 300}, DurationCase{"2h", 7200},
                                           DurationCase{"90", 90}, DurationCase{"90s", 90},
                                           DurationCase{"1.5h", 3600}, DurationCase{"5M", 5}, DurationCase{"m", 0},
                                           DurationCase{"abc", 0}, DurationCase{" -5", -5},
                                           DurationCase{"3000000000", 0}, DurationCase{"999999h", 2147483647}));

// The largest unit that divides evenly is used: 7200 is "2h" and not "120m", while 90 is no whole
// number of minutes and stays "90s". A number too large for a double reads as 0 rather than
// infinity.
TEST(SwarmRuleEditorTexts, FormatsDurationsAndReadsNumbers) {
    EXPECT_EQ(SwarmRuleEditor::formatDuration(0), "0");
    EXPECT_EQ(SwarmRuleEditor::formatDuration(-3), "0");
    EXPECT_EQ(SwarmRuleEditor::formatDuration(300), "5m");
    EXPECT_EQ(SwarmRuleEditor::formatDuration(7200), "2h");
    EXPECT_EQ(SwarmRuleEditor::formatDuration(90), "90s");
    EXPECT_DOUBLE_EQ(SwarmRuleEditor::parseNumber(" 0.9x"), 0.9);
    EXPECT_DOUBLE_EQ(SwarmRuleEditor::parseNumber("abc"), 0.0);
    EXPECT_DOUBLE_EQ(SwarmRuleEditor::parseNumber("1e999"), 0.0);
}

TEST_F(SwarmRuleEditorTest, ExportThenImportAddsEveryRuleAndRenamesTakenIds) {
    // Emptied first, so that the text compared later can come just from the Copy button.
    lumo::clipboardSetText("");
    show(threeRules());
    ui.click("Export\u2026");
    EXPECT_TRUE(ui.shows("3 rule(s) \u00b7 ovrin.swarm.alertrules/v1"));
    EXPECT_TRUE(ui.shows("Paste it somewhere safe"));
    ui.click("Copy");
    EXPECT_TRUE(ui.shows("Copied to the clipboard"));
    const std::string exported = lumo::clipboardGetText();
    EXPECT_EQ(exported, swarm::exportAlertRules(threeRules()));
    ui.click("Done");
    EXPECT_FALSE(ui.shows("Copy"));

    // Without Charlie the id c is free, so the import meets two taken ids and one it can keep.
    std::vector<AlertRule> two = threeRules();
    two.pop_back();
    show(two);
    ui.click("Import\u2026");
    EXPECT_TRUE(ui.shows("An imported file can only add rules. It cannot change settings, and it cannot turn on "
                         "running local commands."));
    editor.exchangeText = exported;
    ui.click("Apply import");
    ASSERT_EQ(editor.rules.size(), 5u);
    // Three added rules make one commit, and the export before it made none.
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits.back().size(), 5u);
    std::set<std::string> ids;
    for (const AlertRule& r : editor.rules) ids.insert(r.id);
    // The existing a and b keep their ids and the newcomers get the suffix. Alert rules may share
    // a name, so Alpha now appears twice.
    EXPECT_EQ(ids, (std::set<std::string>{"a", "b", "a-2", "b-2", "c"}));
    EXPECT_EQ(editor.rules[0].name, "Alpha");
    EXPECT_EQ(editor.rules[2].name, "Alpha");
    EXPECT_EQ(editor.panel, 0);
    EXPECT_TRUE(showsPrefix("Added 3 imported rule(s). 2 need attention: The id a is already in use; the imported "
                            "rule \"Alpha\" was stored as a-2."));
}

TEST_F(SwarmRuleEditorTest, UnreadableImportsChangeNothingAndRefusedRulesArriveSwitchedOff) {
    show(threeRules());
    editor.openImportPanel();
    // Applied with nothing pasted: the import panel (2) stays open so the text can be corrected.
    editor.applyImport();
    ui.frames();
    EXPECT_TRUE(ui.shows("That is not valid JSON."));
    EXPECT_EQ(editor.rules.size(), 3u);
    EXPECT_EQ(editor.panel, 2);
    EXPECT_TRUE(commits.empty());

    // The threshold of the second rule is a ratio from 0 to 1, so 7 is out of range. The rule is
    // still added, but disabled, so it cannot fire on a bad value.
    editor.exchangeText = R"({"schema":"ovrin.swarm.alertrules/v1","rules":[
        {"id":"fine","name":"Fine","condition":"node_down"},
        {"id":"wild","name":"Too high","condition":"service_replicas_below_desired","threshold":7}]})";
    editor.applyImport();
    ui.frames();
    ASSERT_EQ(editor.rules.size(), 5u);
    EXPECT_TRUE(editor.rules[3].enabled);
    EXPECT_FALSE(editor.rules[4].enabled);
    EXPECT_TRUE(showsPrefix("Added 2 imported rule(s). 1 arrived switched off until their values are corrected. "
                            "1 need attention: Too high: "));
}

// "x" and "x-2" are both taken, so the suffix climbs to "x-3". A blank id becomes "imported" and
// is not reported as renamed, which leaves one entry in merge.renamed.
TEST(SwarmRuleImportMerge, KeepsRenamingUntilTheIdIsFree) {
    std::vector<AlertRule> rules{makeRule("x", "X", swarm::ConditionKind::NodeDown),
                                 makeRule("x-2", "X2", swarm::ConditionKind::NodeDown)};
    const RuleImportMerge merge =
        appendImportedRules(rules, {makeRule("x", "Again", swarm::ConditionKind::NodeDown),
                                    makeRule("", "Blank", swarm::ConditionKind::NodeDown)});
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[2].id, "x-3");
    EXPECT_EQ(rules[3].id, "imported");
    EXPECT_EQ(merge.added, 2);
    EXPECT_EQ(merge.renamed.size(), 1u);
    EXPECT_EQ(importStatusText(merge, {}), "Added 2 imported rule(s).");
}

TEST_F(SwarmRuleEditorTest, PreviewCountsMatchesAndExclusionsAndFollowsTheGlobWhileTyping) {
    AlertRule rule = makeRule("s", "Services", swarm::ConditionKind::ServiceNoRunningReplicas);
    // Patterns are matched against "stack/name", so a service without a stack is written with a
    // leading slash. Of the two services this leaves shop/web.
    rule.excludeGlob = "/api";
    show({rule, makeRule("n", "Nodes", swarm::ConditionKind::NodeDown),
          makeRule("q", "Quorum", swarm::ConditionKind::ClusterQuorumLost)},
         snapshotWith({"/api", "shop/web"}, {"worker-1"}));
    EXPECT_TRUE(ui.shows("No running replicas \u00b7 * except /api \u00b7 1 match(es)"));
    EXPECT_TRUE(showsPrefix("Quorum lost \u00b7 * \u00b7 whole cluster"));

    editor.editRule(0);
    ui.frames();
    EXPECT_TRUE(ui.shows("1 of 2 (1 excluded)"));
    EXPECT_TRUE(ui.shows("  shop/web"));

    // The pointer is kept across the typing and the frames on purpose: if a keystroke rebuilt the
    // field, focus would be lost in the middle of a word.
    lumo::TextField* target = fieldAfter("Services (glob)");
    typeInto(target, "nothing*");
    ui.frames();
    EXPECT_TRUE(ui.shows("Nothing. This rule will never fire as written \u2014 check the glob."));
    EXPECT_EQ(ui.ctx.focused(), target);  // the field survived: only the preview was rebuilt
    EXPECT_EQ(target->value(), "nothing*");

    editor.cancelForm();
    editor.editRule(2);
    ui.frames();
    EXPECT_TRUE(ui.shows("This condition is about the cluster as a whole, so it has no target list."));
}

TEST_F(SwarmRuleEditorTest, PreviewListsTwelveNamesAndCountsTheRest) {
    std::vector<std::string> nodes;
    for (int i = 1; i <= 20; ++i) nodes.push_back("worker-" + std::to_string(100 + i));
    nodes.push_back("manager");
    AlertRule rule = makeRule("n", "Nodes", swarm::ConditionKind::NodeDown);
    rule.targetGlob = "worker-*";
    show({rule}, snapshotWith({}, nodes));
    editor.editRule(0);
    ui.frames();
    // The second number counts nodes that the target pattern matches before exclusions, not all 21
    // nodes: "manager" is left out of it.
    EXPECT_TRUE(ui.shows("20 of 20"));
    // The names run from worker-101 to worker-120; twelve are listed, up to worker-112, and 20 -
    // 12 leaves the 8 counted below.
    EXPECT_TRUE(ui.shows("  worker-112"));
    EXPECT_FALSE(ui.shows("  worker-113"));
    EXPECT_TRUE(ui.shows("  \u2026 and 8 more"));
}

} // namespace
} // namespace ovrin
