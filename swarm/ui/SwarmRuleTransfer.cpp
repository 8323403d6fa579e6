/*
 * Moves rule sets in and out of the editor as text and shows which targets a rule selects in the
 * snapshot. Export and import share `exchangeText` and `panel`, so one panel is open at a time and
 * opening either replaces the other's text. An import is parsed, merged into `rules` under free
 * ids, summed up in `statusText` and then committed. The preview matches the unsaved `form`, while
 * the list's notes match stored rules by the same engine call.
 */
#include "swarm/ui/SwarmRuleTransfer.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextField.h"
#include "swarm/engine/SwarmRules.h"
#include "swarm/ui/SwarmRuleEditor.h"
#include "swarm/ui/SwarmRuleEditorText.h"

#include <algorithm>
#include <set>

namespace ovrin {

using namespace rule_editor_text;

namespace {

constexpr size_t kPreviewNames = 12;

// Only blocking findings count; a rule with mere advice stays enabled on import.
bool blockedByValidator(const swarm::AlertRule& rule) {
    const swarm::FormIssues issues = swarm::validateAlertRule(rule);
    return std::any_of(issues.begin(), issues.end(), [](const swarm::FormIssue& i) { return i.blocking; });
}

} // namespace

RuleImportMerge appendImportedRules(std::vector<swarm::AlertRule>& rules, std::vector<swarm::AlertRule> imported) {
    RuleImportMerge merge;
    // Starts with the ids in the list and grows with each imported rule, so duplicates inside the
    // import are caught too. If the list has "cpu" and the import brings "cpu" twice, they become
    // "cpu-2" and "cpu-3".
    std::set<std::string> used;
    for (const swarm::AlertRule& rule : rules) used.insert(rule.id);
    for (swarm::AlertRule& rule : imported) {
        // Rules without an id share this base and go through the same check: the first becomes
        // "imported", the next "imported-2".
        if (rule.id.empty()) rule.id = "imported";
        if (used.count(rule.id)) {
            // Candidates are built from the id as it arrived, so a second collision gives "cpu-3"
            // and not "cpu-2-3". The loop ends because `used` is finite.
            const std::string original = rule.id;
            for (int n = 2;; ++n) {
                std::string candidate = original + "-" + std::to_string(n);
                if (!used.count(candidate)) {
                    rule.id = std::move(candidate);
                    break;
                }
            }
            merge.renamed.push_back("The id " + original + " is already in use; the imported rule \"" + rule.name +
                                    "\" was stored as " + rule.id + ".");
        }
        used.insert(rule.id);
        // Only a rule that arrives enabled is counted, so `disabled` tells how many this merge
        // switched off, not how many are off.
        if (rule.enabled && blockedByValidator(rule)) {
            rule.enabled = false;
            ++merge.disabled;
        }
        // The move comes last because the id, name and values are still read above.
        rules.push_back(std::move(rule));
        ++merge.added;
    }
    return merge;
}

// Four rules, one switched off and two messages give "Added 4 imported rule(s). 1 arrived switched
// off until their values are corrected. 2 need attention: " and the first message. The others are
// only counted, so the caller's order decides which one is seen.
std::string importStatusText(const RuleImportMerge& merge, const std::vector<std::string>& messages) {
    std::string text = "Added " + std::to_string(merge.added) + " imported rule(s).";
    if (merge.disabled > 0)
        text += " " + std::to_string(merge.disabled) + " arrived switched off until their values are corrected.";
    if (!messages.empty())
        text += " " + std::to_string(messages.size()) + " need attention: " + messages.front();
    return text;
}

void SwarmRuleEditor::openExportPanel() {
    scrollToEnd = true;
    panel = 1;
    // The text is produced once, on opening; `copyExport` hands out exactly this string.
    exchangeText = swarm::exportAlertRules(rules);
    copied = false;
    statusText.clear();
    dirty = true;
}

void SwarmRuleEditor::copyExport() {
    lumo::clipboardSetText(exchangeText);
    copied = true;
    dirty = true;
}

void SwarmRuleEditor::closeExportPanel() {
    panel = 0;
    exchangeText.clear();
    copied = false;
    dirty = true;
}

void SwarmRuleEditor::openImportPanel() {
    scrollToEnd = true;
    panel = 2;
    exchangeText.clear();
    statusText.clear();
    dirty = true;
}

void SwarmRuleEditor::cancelImport() {
    panel = 0;
    exchangeText.clear();
    statusText.clear();
    dirty = true;
}

void SwarmRuleEditor::applyImport() {
    swarm::RuleImportResult result = swarm::importAlertRules(exchangeText);
    // On failure `rules`, the panel and the pasted text all stay as they are, so the text can be
    // corrected and applied again.
    if (!result.ok) {
        statusText = result.warnings.empty() ? "Could not read that." : result.warnings.front();
        dirty = true;
        return;
    }
    // An import only ever adds: the rules already in the list stay, and imported ids that collide are renamed.
    const RuleImportMerge merge = appendImportedRules(rules, std::move(result.rules));
    // The reader's warnings go ahead of the rename notes, so a warning is what the status line
    // quotes when there is one.
    std::vector<std::string> messages = std::move(result.warnings);
    messages.insert(messages.end(), merge.renamed.begin(), merge.renamed.end());
    statusText = importStatusText(merge, messages);
    panel = 0;
    // Called after the merge is complete, so the callback receives the old and the imported rules
    // as one list.
    commitRules();
    dirty = true;
}

void SwarmRuleEditor::addExportPanel(lumo::Box& list) {
    lumo::addLabel(list, std::to_string(rules.size()) + " rule(s) \u00b7 ovrin.swarm.alertrules/v1", 1.15f);
    lumo::Box* row = lumo::addRow(list, 8);
    lumo::addButton(*row, "Copy", [this] { copyExport(); });
    lumo::addButton(*row, "Done", [this] { closeExportPanel(); });
    dimLabel(*row, copied ? "Copied to the clipboard" : "Paste it somewhere safe", 1.05f);
}

void SwarmRuleEditor::addImportPanel(lumo::Box& list) {
    lumo::TextField* field = lumo::addTextField(list, exchangeText);
    field->placeholder = "Paste an exported rule set here";
    // Keeps the pasted text in the editor, where `applyImport` reads it and a rebuilt field gets
    // it back.
    field->onChange = [this](const std::string& text) { exchangeText = text; };
    dimParagraph(list,
                 "An imported file can only add rules. It cannot change settings, and it cannot turn on running "
                 "local commands.",
                 1.1f);
    lumo::Box* row = lumo::addRow(list, 8);
    lumo::addButton(*row, "Apply import", [this] { applyImport(); });
    lumo::addButton(*row, "Cancel", [this] { cancelImport(); });
}

// The line break keeps the two globs apart: "ab" with "c" differs from "a" with "bc". Edits to
// other fields, such as the name, leave the signature alone.
std::string SwarmRuleEditor::previewSignatureOf() const { return form.targetGlob + "\n" + form.excludeGlob; }

void SwarmRuleEditor::buildPreview(lumo::Box& box) {
    lumo::addLabel(box, "Currently matches", 1.2f);
    if (!snapshot) {
        dimParagraph(box, "No cluster is connected, so there is nothing to match against yet.", 1.1f);
        return;
    }
    const swarm::RuleMatch match = swarm::matchRuleTargets(form, *snapshot);
    if (match.wholeCluster) {
        dimParagraph(box, "This condition is about the cluster as a whole, so it has no target list.", 1.1f);
        return;
    }
    if (match.matched.empty()) {
        dangerParagraph(box, "Nothing. This rule will never fire as written \u2014 check the glob.", 1.2f,
                        context().theme);
        return;
    }
    const size_t n = match.matched.size();
    // The total is matched plus excluded. With 14 matched and 2 excluded this reads "14 of 16 (2
    // excluded)", followed by 12 names and "… and 2 more".
    std::string count = std::to_string(n) + " of " + std::to_string(n + static_cast<size_t>(match.excludedCount));
    if (match.excludedCount > 0) count += " (" + std::to_string(match.excludedCount) + " excluded)";
    dimLabel(box, std::move(count), 1.1f);
    for (size_t i = 0; i < n && i < kPreviewNames; ++i) dimLabel(box, "  " + match.matched[i], 1.1f);
    if (n > kPreviewNames) dimLabel(box, "  \u2026 and " + std::to_string(n - kPreviewNames) + " more", 1.1f);
}

// Runs on every `update`, so it compares signatures first and matches against the snapshot only
// after a glob has changed.
void SwarmRuleEditor::refreshPreview() {
    if (!previewBox) return;
    std::string signature = previewSignatureOf();
    if (signature == previewSignature) return;
    previewSignature = std::move(signature);
    // Only the preview is replaced: the glob field being typed in keeps its focus and caret.
    context().forgetWidget(previewBox);
    // The context is told about the box before this call, while the children it may refer to still
    // exist.
    previewBox->clearChildren();
    buildPreview(*previewBox);
}

std::string SwarmRuleEditor::matchNote(const swarm::AlertRule& rule) const {
    // Without a snapshot the note is empty, so that a missing connection is not shown as a rule
    // that matches nothing. The other notes start with their own separator because `addRuleRow`
    // appends them directly.
    if (!snapshot) return {};
    const swarm::RuleMatch match = swarm::matchRuleTargets(rule, *snapshot);
    if (match.wholeCluster) return " \u00b7 whole cluster";
    if (match.matched.empty()) return " \u00b7 matches nothing right now";
    return " \u00b7 " + std::to_string(match.matched.size()) + " match(es)";
}

} // namespace ovrin
