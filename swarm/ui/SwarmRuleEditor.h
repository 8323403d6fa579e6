#pragma once

#include "lumo/LumoHost.h"
#include "swarm/engine/FormIssue.h"
#include "swarm/engine/SwarmAlertTypes.h"
#include "swarm/engine/SwarmSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumo {
class Box;
class ScrollView;
class Widget;
} // namespace lumo

namespace ovrin {

// The alert rules the monitoring engine evaluates on every poll: a list to switch them on and off, duplicate and
// delete them, restore the seeded set, export and import rule sets, and a form to create or change one rule with a
// live preview of what it selects in the latest snapshot. It edits a copy of the whole list and hands the whole list
// to `onRulesChanged` after every committed change; it never touches a database itself. A hosted view; UI thread
// only.
class SwarmRuleEditor final : public lumo::LumoHost {
public:
    using Rules = std::vector<swarm::AlertRule>;

    SwarmRuleEditor();
    ~SwarmRuleEditor() override;
    SwarmRuleEditor(const SwarmRuleEditor&) = delete;
    SwarmRuleEditor& operator=(const SwarmRuleEditor&) = delete;

    void setOnSave(std::function<void(Rules)> callback) { onRulesChanged = std::move(callback); }
    void setSeededRulesProvider(std::function<Rules()> provider) { seededRules = std::move(provider); }

    // Shows the list of these rules; the snapshot (may be null) is what previews and notes match against until the
    // next `open`.
    void open(Rules ruleList, std::shared_ptr<const swarm::SwarmSnapshot> latest);

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;

    // List actions; an index outside the list is ignored.
    void editRule(size_t index);
    void resetForm();
    void saveRule();
    void cancelForm();
    void duplicateRule(size_t index);
    void deleteRule(size_t index);
    void toggleRule(size_t index, bool enabled);
    void resetToDefaults();
    void chooseCondition(int index);
    void commitRules();
    // The message of the first finding for the field while findings are shown, else empty.
    std::string issueFor(const char* field) const;
    // Blocking findings for fields the current form does not show (the globs of a cluster-wide condition); they
    // are listed above the buttons so that a refused save is never silent.
    std::vector<std::string> hiddenFieldIssues() const;
    // "rule-<n>-<suffix>", n taken from a process-wide counter and raised until the id is not in `rules`.
    std::string newRuleId();

    // Export, import and the match preview (SwarmRuleTransfer.cpp).
    void openExportPanel();
    void copyExport();
    void closeExportPanel();
    void openImportPanel();
    void applyImport();
    void cancelImport();
    void buildPreview(lumo::Box& box);
    std::string previewSignatureOf() const;
    void refreshPreview();
    std::string matchNote(const swarm::AlertRule& rule) const;

    // "5m" 300, "2h" 7200, "90" and "90s" 90; unreadable text or a value outside int32 gives 0.
    static int32_t parseDuration(const std::string& text);
    static std::string formatDuration(int32_t seconds);
    static double parseNumber(const std::string& text);
    // The rule a "New rule…" starts from, with the given id.
    static swarm::AlertRule newRuleDefaults(std::string id);

    Rules rules;
    std::shared_ptr<const swarm::SwarmSnapshot> snapshot;
    lumo::ScrollView* scrollView = nullptr;
    float savedScrollOffset = 0;
    bool lastBuiltFormOpen = false;
    lumo::Box* previewBox = nullptr;
    std::string previewSignature;
    bool scrollToEnd = false;
    bool formOpen = false;
    int64_t selectedIndex = -1;
    swarm::AlertRule form;
    swarm::FormIssues issues;
    bool showErrors = false;
    std::string exchangeText;
    std::string statusText;
    int32_t panel = 0;  // 0 none, 1 export, 2 import
    bool copied = false;
    std::function<void(Rules)> onRulesChanged;
    std::function<Rules()> seededRules;

private:
    std::unique_ptr<lumo::Widget> buildList();
    std::unique_ptr<lumo::Widget> buildForm();
    void buildConditionFields(lumo::Box& form);
    void addRuleRow(lumo::Box& list, size_t index);
    void addExportPanel(lumo::Box& list);
    void addImportPanel(lumo::Box& list);
    void addButtons(lumo::Box& root);
    void addIssue(lumo::Box& box, const char* field);
    void addGlobFields(lumo::Box& box, bool nodeScope);
    void addDurationFields(lumo::Box& box);
    void addSeverityAndFlags(lumo::Box& box);
};

} // namespace ovrin
