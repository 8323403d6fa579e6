/*
 * Turns the editor's state into widgets: a title, a scrolling body that holds either the rule list
 * or the form, a status line and a row of buttons. Data flows back through callbacks: form fields
 * write each edit straight into `form`, while list controls call the editor's actions with a
 * rule's index. Each build starts from the members alone, so whatever must outlive a rebuild, such
 * as the scroll offset or a half-typed value, is kept there and not in the widgets. Between
 * builds, `update` saves the scroll offset and lets the preview follow the glob fields.
 */
#include "swarm/ui/SwarmRuleEditor.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "swarm/engine/SwarmRules.h"
#include "swarm/ui/SwarmRuleEditorText.h"

#include <cmath>
#include <cstdio>

namespace ovrin {

using namespace rule_editor_text;

namespace {

// The callback holds a reference to `target`, so the string must outlive the field. The callers
// pass members of `form`, which live as long as the editor.
lumo::TextField* addBoundField(lumo::Box& box, std::string& target, const char* placeholder) {
    lumo::TextField* field = lumo::addTextField(box, target);
    field->placeholder = placeholder;
    field->onChange = [&target](const std::string& text) { target = text; };
    return field;
}

// The parent owns the toggle; the returned pointer only serves to attach `onChange`. The cast
// holds because the child was created as a Toggle in the same expression.
lumo::Toggle* addToggle(lumo::Widget& parent, std::string label, bool on) {
    return static_cast<lumo::Toggle*>(parent.addChild(std::make_unique<lumo::Toggle>(std::move(label), on)));
}

std::string thresholdHint(swarm::ThresholdKind kind) {
    switch (kind) {
    case swarm::ThresholdKind::Ratio: return " (0\u20131, e.g. 0.9 = 90%)";
    case swarm::ThresholdKind::Count: return " (a count)";
    case swarm::ThresholdKind::Seconds: return " (seconds, or 5m / 2h)";
    default: return "";
    }
}

// Gives the text a threshold field starts with: 3.0 becomes "3", 0.9 becomes "0.90", and an
// infinity or NaN becomes "0". The stored value is not altered by this; it changes only when the
// field reports an edit.
std::string thresholdText(const swarm::ConditionSpec& spec, double threshold) {
    if (!std::isfinite(threshold)) return "0";
    if (spec.thresholdKind == swarm::ThresholdKind::Seconds) {
        // Converting a double outside the int32 range is undefined in C++, so the value is clamped
        // before the cast: 3e9 becomes 2147483647.
        const double clamped = std::fmax(std::fmin(threshold, 2147483647.0), -2147483648.0);
        return SwarmRuleEditor::formatDuration(static_cast<int32_t>(clamped));
    }
    char text[64];
    if (std::fabs(threshold) < 1e15 && threshold == std::trunc(threshold))
        std::snprintf(text, sizeof text, "%.0f", threshold);
    else
        std::snprintf(text, sizeof text, "%.2f", threshold);
    return text;
}

// Maps a condition to its position in the catalogue, which is also its position in the condition
// combo. A condition the catalogue lacks selects entry 0 in the combo, without changing
// `form.condition`.
int catalogueIndexOf(int32_t condition) {
    const auto& catalogue = swarm::conditionCatalog();
    for (size_t i = 0; i < catalogue.size(); ++i)
        if (static_cast<int32_t>(catalogue[i].kind) == condition) return static_cast<int>(i);
    return 0;
}

} // namespace

std::unique_ptr<lumo::Widget> SwarmRuleEditor::buildScene() {
    auto root = lumo::makeBox();
    root->gap = 10;
    root->paddingTop = root->paddingBottom = 22;
    lumo::addLabel(*root, formOpen ? "Alert Rule" : "Alert Rules", 1.7f)->marginLeft = 22;

    // `buildForm` sets this again. While the list is shown it stays null, which makes
    // `refreshPreview` return at once instead of using a box from an earlier scene.
    previewBox = nullptr;
    // A rebuild of the same view keeps its scroll position; switching between list and form starts
    // at the top, since an offset in one means nothing in the other.
    if (formOpen != lastBuiltFormOpen) {
        savedScrollOffset = 0;
        lastBuiltFormOpen = formOpen;
    }
    lumo::ScrollView* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    scroll->height = 0;  // takes what the title, the status and the buttons leave
    scroll->setContent(formOpen ? buildForm() : buildList());
    // A one-shot request from opening the export or import panel, which sits at the bottom of the
    // list. It is handled after the reset above so that it wins, and uses an offset far beyond the
    // length of a real list to mean its end.
    if (scrollToEnd) {
        scrollToEnd = false;
        savedScrollOffset = 1e9f;
    }
    scroll->scrollY = savedScrollOffset;
    scrollView = scroll;

    if (!statusText.empty()) dimParagraph(*root, statusText, 1.1f)->marginLeft = 22;
    addButtons(*root);
    return root;
}

// Reads the offset back from the live scroll view, so the next `buildScene` can restore where the
// user had scrolled to.
void SwarmRuleEditor::update() {
    if (scrollView) savedScrollOffset = scrollView->scrollY;
    refreshPreview();
}

void SwarmRuleEditor::addButtons(lumo::Box& root) {
    if (formOpen) {
        // Findings for fields this condition does not show would otherwise refuse the save without a word.
        const std::vector<std::string> hidden = hiddenFieldIssues();
        for (const std::string& message : hidden)
            dangerParagraph(root, message, 1.1f, context().theme)->marginLeft = 22;
        if (!hidden.empty()) {
            lumo::Box* fix = lumo::addRow(root, 8);
            fix->marginLeft = 22;
            // Puts both globs back to "match everything, except nothing", which removes the values
            // behind the hidden findings. All findings are dropped with them, and the rebuild then
            // leaves out these messages and this button.
            lumo::addButton(*fix, "Clear unused patterns", [this] {
                form.targetGlob = "*";
                form.excludeGlob.clear();
                issues.clear();
                showErrors = false;
                dirty = true;
            });
        }
    }
    lumo::Box* row = lumo::addRow(root, 8);
    row->marginLeft = row->marginRight = 22;
    if (formOpen) {
        lumo::addButton(*row, "Save", [this] { saveRule(); });
        lumo::addButton(*row, "Cancel", [this] { cancelForm(); });
        return;
    }
    lumo::addButton(*row, "New rule\u2026", [this] { resetForm(); });
    // The qualifier is needed: the `open` method of this class hides the base class member of the
    // same name.
    lumo::addButton(*row, "Close", [this] { LumoHost::open = false; });
}

std::unique_ptr<lumo::Widget> SwarmRuleEditor::buildList() {
    auto list = lumo::makeBox();
    list->gap = 8;
    list->paddingLeft = list->paddingRight = 22;
    if (rules.empty())
        dimLabel(*list, "No rules. Nothing will alert until you add one or reset to the defaults.", 1.2f);
    for (size_t i = 0; i < rules.size(); ++i) addRuleRow(*list, i);

    lumo::Box* actions = lumo::addRow(*list, 8);
    actions->marginTop = 10;
    lumo::addButton(*actions, "Export\u2026", [this] { openExportPanel(); });
    lumo::addButton(*actions, "Import\u2026", [this] { openImportPanel(); });
    lumo::addButton(*actions, "Reset to defaults", [this] { resetToDefaults(); });

    // The panels come last in the list because `scrollToEnd` relies on it to bring a newly opened
    // one into view.
    if (panel == 1) addExportPanel(*list);
    if (panel == 2) addImportPanel(*list);
    return list;
}

// The callbacks capture the index, not the `rule` reference, because adding or removing rules can
// move the vector's elements. An index is only right for the list it was built from, so a change
// to the order or number of rules needs a rebuild.
void SwarmRuleEditor::addRuleRow(lumo::Box& list, size_t index) {
    const swarm::AlertRule& rule = rules[index];
    lumo::Box* entry = lumo::addBox(list);
    entry->gap = 2;

    lumo::Box* top = lumo::addRow(*entry, 8);
    addToggle(*top, "", rule.enabled)->onChange = [this, index](bool on) { toggleRule(index, on); };
    lumo::Label* name = lumo::addLabel(*top, rule.name, 1.3f);
    name->flex = 1;
    if (!rule.enabled) name->colorKey = "textDim";
    lumo::Label* severity = lumo::addLabel(*top, swarm::severityId(rule.severity), 1.1f);
    severity->colorKey = "textDim";
    if (rule.severity == static_cast<int32_t>(swarm::Severity::Critical)) {
        severity->colorOverride = themeErrorColor(context().theme);
        // The override colour takes effect through this flag; the "textDim" key set above remains
        // for the other severities.
        severity->hasColorOverride = true;
    }

    lumo::Box* bottom = lumo::addRow(*entry, 8);
    // With target "web-*", exclusion "web-test" and three matches, the line reads: the condition's
    // title, then "· web-* except web-test · 3 match(es)".
    std::string summary = swarm::conditionSpec(rule.condition).title + " \u00b7 " + rule.targetGlob;
    if (!rule.excludeGlob.empty()) summary += " except " + rule.excludeGlob;
    summary += matchNote(rule);
    dimLabel(*bottom, std::move(summary), 1.1f);
    // An empty widget that takes up the spare width and so pushes the icons to the right edge.
    lumo::addWidget(*bottom)->flex = 1;
    auto addIcon = [bottom](Icon icon, const char* tip, std::function<void()> action) {
        bottom->addChild(std::make_unique<IconButton>(icon, tip, std::move(action), 30.0f, 26.0f));
    };
    addIcon(Icon::Pencil, "Edit this rule", [this, index] { editRule(index); });
    addIcon(Icon::Copy, "Duplicate this rule", [this, index] { duplicateRule(index); });
    addIcon(Icon::Trash, "Delete this rule", [this, index] { deleteRule(index); });
}

// Adds nothing when there is no message, so it can be called after every field. `field` must be
// the name the validator gives its finding, otherwise the message never appears beside the input.
void SwarmRuleEditor::addIssue(lumo::Box& box, const char* field) {
    if (std::string message = issueFor(field); !message.empty())
        dangerParagraph(box, std::move(message), 1.1f, context().theme);
}

std::unique_ptr<lumo::Widget> SwarmRuleEditor::buildForm() {
    auto owned = lumo::makeBox();
    lumo::Box& box = *owned;
    box.gap = 12;
    box.paddingLeft = box.paddingRight = 22;

    lumo::addLabel(box, "Name", 1.2f);
    addBoundField(box, form.name, "What this alert is called");
    addIssue(box, "name");

    lumo::addLabel(box, "Condition", 1.2f);
    // Titles are added in catalogue order, so the index the combo reports can go to
    // `chooseCondition` as a catalogue index.
    std::vector<std::string> titles;
    for (const swarm::ConditionSpec& spec : swarm::conditionCatalog()) titles.push_back(spec.title);
    lumo::addCombo(box, std::move(titles), catalogueIndexOf(form.condition))->onChange =
        [this](int index, const std::string&) { chooseCondition(index); };
    dimParagraph(box, swarm::conditionSpec(form.condition).help, 1.1f);

    buildConditionFields(box);

    // The preview has a box of its own so that `refreshPreview` can replace its content without
    // touching the fields above.
    lumo::Box* preview = lumo::addBox(box);
    preview->gap = box.gap;
    previewBox = preview;
    // Recorded together with the first preview, so the next `update` sees no difference and does
    // not build the same content again.
    previewSignature = previewSignatureOf();
    buildPreview(*preview);
    return owned;
}

// The condition's spec decides which inputs exist. A value whose input is left out stays in
// `form`, which is why a finding can concern a field that is not on screen.
void SwarmRuleEditor::buildConditionFields(lumo::Box& box) {
    const swarm::ConditionSpec& spec = swarm::conditionSpec(form.condition);
    if (spec.thresholdKind != swarm::ThresholdKind::None) {
        lumo::addLabel(box, spec.thresholdLabel + thresholdHint(spec.thresholdKind), 1.2f);
        // Copied into the callback so that the text is parsed the way its hint promises: for a
        // seconds threshold "5m" is stored as 300.0, for the other kinds the text is read as a
        // plain number.
        const bool seconds = spec.thresholdKind == swarm::ThresholdKind::Seconds;
        lumo::addTextField(box, thresholdText(spec, form.threshold))->onChange = [this, seconds](const std::string& t) {
            form.threshold = seconds ? static_cast<double>(parseDuration(t)) : parseNumber(t);
        };
        addIssue(box, "threshold");
    }
    if (spec.needsWindow) {
        lumo::addLabel(box, "Measured over", 1.2f);
        // The callback stores seconds and does not rewrite the text, so typing is not disturbed.
        // Unfinished or unreadable input is held as 0 until it parses.
        lumo::addTextField(box, formatDuration(form.windowSec))->onChange = [this](const std::string& t) {
            form.windowSec = parseDuration(t);
        };
        addIssue(box, "window");
    }
    // A cluster-wide condition has no targets to choose, so it gets no glob fields. Any scope
    // other than Node is labelled as services.
    if (spec.scope != swarm::ConditionScope::Cluster) addGlobFields(box, spec.scope == swarm::ConditionScope::Node);
    addDurationFields(box);
    addSeverityAndFlags(box);
}

void SwarmRuleEditor::addGlobFields(lumo::Box& box, bool nodeScope) {
    lumo::addLabel(box, nodeScope ? "Nodes (glob)" : "Services (glob)", 1.2f);
    // Edits go directly into `form`, where `refreshPreview` notices them on the next `update`.
    addBoundField(box, form.targetGlob, "*");
    addIssue(box, "targetGlob");
    lumo::addLabel(box, "Except (glob)", 1.2f);
    addBoundField(box, form.excludeGlob, "leave empty for none");
    addIssue(box, "excludeGlob");
}

void SwarmRuleEditor::addDurationFields(lumo::Box& box) {
    lumo::addLabel(box, "Must persist for", 1.2f);
    lumo::TextField* persist = lumo::addTextField(box, formatDuration(form.forSec));
    persist->placeholder = "0";
    persist->onChange = [this](const std::string& t) { form.forSec = parseDuration(t); };
    addIssue(box, "for");
    dimParagraph(box, "How long the condition must hold before the alert fires. Zero fires immediately.", 1.1f);

    lumo::addLabel(box, "Resolve after", 1.2f);
    lumo::TextField* resolve = lumo::addTextField(box, formatDuration(form.resolveAfterSec));
    resolve->placeholder = "0";
    resolve->onChange = [this](const std::string& t) { form.resolveAfterSec = parseDuration(t); };
    addIssue(box, "resolveAfter");
}

void SwarmRuleEditor::addSeverityAndFlags(lumo::Box& box) {
    lumo::addLabel(box, "Severity", 1.2f);
    const std::string current = swarm::severityId(form.severity);
    // Any id other than "info" or "critical" selects "warning". The numbers are positions in the
    // combo's list below and must follow its order.
    const int selected = current == "info" ? 0 : current == "critical" ? 2 : 1;
    lumo::addCombo(box, {"info", "warning", "critical"}, selected)->onChange = [this](int, const std::string& text) {
        form.severity = swarm::parseSeverity(text);
    };

    addToggle(box, "Stay quiet during a rolling update", form.suppressDuringUpdate)->onChange = [this](bool on) {
        form.suppressDuringUpdate = on;
    };
    dimParagraph(box,
                 "Bounded, not absolute: once the update grace period expires the alert fires anyway, so a wedged "
                 "deploy cannot stay invisible.",
                 1.1f);
    addToggle(box, "Stay quiet while a node is draining", form.suppressDuringNodeDrain)->onChange = [this](bool on) {
        form.suppressDuringNodeDrain = on;
    };
    dimParagraph(box, "Also bounded by the drain grace period.", 1.1f);
    addToggle(box, "Enabled", form.enabled)->onChange = [this](bool on) { form.enabled = on; };
}

} // namespace ovrin
