/*
 * Keeps a working list of alert rules and a form for one of them, and passes the whole list to
 * onRulesChanged after a save, duplicate, delete, toggle or reset. editRule and resetForm fill the
 * form with a copy, chooseCondition adjusts it, and saveRule validates it and writes it back, so
 * cancelForm only has to close it. selectedIndex tells saveRule where to write. Findings stay
 * hidden until a save is refused, which raises showErrors. The parse and format functions convert
 * between form text and numbers.
 */
#include "swarm/ui/SwarmRuleEditor.h"

#include "swarm/engine/SwarmRules.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ovrin {

namespace {

// FNV-1a (64 bit) of the product word, reduced modulo 9973: a fixed tail that keeps rule ids made here apart from
// ids written by hand.
constexpr uint64_t fnv1a64(const char* text) {
    uint64_t hash = 14695981039346656037ull;
    for (; *text; ++text) {
        // The cast stops a negative char from being sign-extended into the upper bits of the hash.
        hash ^= static_cast<unsigned char>(*text);
        hash *= 1099511628211ull;
    }
    return hash;
}
constexpr uint64_t kRuleIdSuffix = fnv1a64("ovrin") % 9973;

// Process-wide: ids made by any editor instance in this run never repeat each other.
uint32_t ruleIdCounter = 0;

bool hasRuleId(const std::vector<swarm::AlertRule>& rules, const std::string& id) {
    return std::any_of(rules.begin(), rules.end(), [&](const swarm::AlertRule& r) { return r.id == id; });
}

std::string quoted(const char* verb, const std::string& name) { return std::string(verb) + " \"" + name + "\"."; }

} // namespace

SwarmRuleEditor::SwarmRuleEditor() : lumo::LumoHost("swarm-rule-editor", "Alert Rules", 0) {
    modalWidth = 760;
    modalHeight = 680;
}

SwarmRuleEditor::~SwarmRuleEditor() = default;

void SwarmRuleEditor::open(Rules ruleList, std::shared_ptr<const swarm::SwarmSnapshot> latest) {
    rules = std::move(ruleList);
    snapshot = std::move(latest);
    formOpen = false;
    statusText.clear();
    exchangeText.clear();
    panel = 0;
    copied = false;
    showErrors = false;
    dirty = true;
    // The qualifier is needed: inside this class, plain `open` names this method and hides the
    // base class's flag.
    LumoHost::open = true;
}

// Name, condition and threshold come from the same catalogue entry, so they fit together. front()
// requires a catalogue that is not empty.
swarm::AlertRule SwarmRuleEditor::newRuleDefaults(std::string id) {
    const swarm::ConditionSpec& first = swarm::conditionCatalog().front();
    swarm::AlertRule rule;
    rule.id = std::move(id);
    rule.name = first.title;
    rule.condition = static_cast<int32_t>(first.kind);
    rule.targetGlob = "*";
    rule.threshold = first.defaultThreshold;
    rule.windowSec = first.needsWindow ? 300 : 0;
    rule.severity = static_cast<int32_t>(swarm::Severity::Warning);
    rule.suppressDuringUpdate = rule.suppressDuringNodeDrain = rule.enabled = true;
    return rule;
}

void SwarmRuleEditor::editRule(size_t index) {
    if (index >= rules.size()) return;
    form = rules[index];
    selectedIndex = static_cast<int64_t>(index);
    formOpen = true;
    showErrors = false;
    // Findings from the rule edited before would otherwise be held against this one.
    issues.clear();
    dirty = true;
}

// The id is drawn now and not at the save, so a cancelled form leaves a gap in the numbers. The
// index -1 makes saveRule append the rule.
void SwarmRuleEditor::resetForm() {
    form = newRuleDefaults(newRuleId());
    selectedIndex = -1;
    formOpen = true;
    showErrors = false;
    issues.clear();
    dirty = true;
}

void SwarmRuleEditor::saveRule() {
    issues = swarm::validateAlertRule(form);
    // A blocking finding leaves the form open and the list untouched, and onRulesChanged is not
    // called. Warnings alone do not stop the save.
    if (std::any_of(issues.begin(), issues.end(), [](const swarm::FormIssue& i) { return i.blocking; })) {
        showErrors = true;
        dirty = true;
        return;
    }
    // The index is checked against the present size; a form whose index does not fit is appended
    // instead of written out of bounds.
    if (selectedIndex >= 0 && static_cast<uint64_t>(selectedIndex) < rules.size())
        rules[static_cast<size_t>(selectedIndex)] = form;
    else
        rules.push_back(form);
    formOpen = false;
    showErrors = false;
    statusText = quoted("Saved", form.name);
    commitRules();
    dirty = true;
}

void SwarmRuleEditor::cancelForm() {
    formOpen = false;
    showErrors = false;
    dirty = true;
}

void SwarmRuleEditor::duplicateRule(size_t index) {
    if (index >= rules.size()) return;
    // Copied by value, because insert may move the list's elements in memory. The copy gets its
    // own id and lands right after its source: duplicating index 1 of 3 puts it at 2 and shifts
    // the old 2 to 3.
    swarm::AlertRule copy = rules[index];
    copy.id = newRuleId();
    copy.name += " (copy)";
    statusText = quoted("Duplicated", rules[index].name);
    rules.insert(rules.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(copy));
    commitRules();
    dirty = true;
}

void SwarmRuleEditor::deleteRule(size_t index) {
    if (index >= rules.size()) return;
    // The name is read before the erase; afterwards this index belongs to the next rule or to
    // none.
    statusText = quoted("Deleted", rules[index].name);
    rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(index));
    commitRules();
    dirty = true;
}

// Writes straight into the list and commits, without the form or its validation.
void SwarmRuleEditor::toggleRule(size_t index, bool enabled) {
    if (index >= rules.size()) return;
    rules[index].enabled = enabled;
    commitRules();
    dirty = true;
}

void SwarmRuleEditor::resetToDefaults() {
    // Without a source of seeded rules nothing changes. With one, the whole list is replaced,
    // including rules the user added.
    if (!seededRules) return;
    rules = seededRules();
    statusText = "Restored the seeded rule set.";
    commitRules();
    dirty = true;
}

void SwarmRuleEditor::chooseCondition(int index) {
    const auto& catalogue = swarm::conditionCatalog();
    if (index < 0 || static_cast<size_t>(index) >= catalogue.size()) return;
    const swarm::ConditionSpec& spec = catalogue[static_cast<size_t>(index)];
    form.condition = static_cast<int32_t>(spec.kind);
    // The old threshold belonged to another condition, so the new default replaces it. A window is
    // kept but raised to at least 60 seconds: 0 becomes 60 and 300 stays. Conditions without a
    // window get 0.
    form.threshold = spec.defaultThreshold;
    form.windowSec = spec.needsWindow ? std::max(form.windowSec, 60) : 0;
    issues.clear();
    showErrors = false;
    dirty = true;
}

void SwarmRuleEditor::commitRules() {
    // With no callback set, changes stay in this editor's own list.
    if (onRulesChanged) onRulesChanged(rules);
}

// Gives the first finding for the field, whether it blocks or only warns, and nothing until a save
// has been refused.
std::string SwarmRuleEditor::issueFor(const char* field) const {
    if (!showErrors) return {};
    for (const swarm::FormIssue& issue : issues)
        if (issue.field == field) return issue.message;
    return {};
}

// Collects blocking findings on fields the form does not show for the chosen condition; without
// them a save could be refused with no visible reason. For a cluster-wide condition, a finding on
// "targetGlob" is listed here with a prefix naming the field. A field unknown to these tests is
// listed too, without a prefix.
std::vector<std::string> SwarmRuleEditor::hiddenFieldIssues() const {
    std::vector<std::string> out;
    if (!showErrors || !formOpen) return out;
    const swarm::ConditionSpec& spec = swarm::conditionSpec(form.condition);
    const bool globsShown = spec.scope != swarm::ConditionScope::Cluster;
    for (const swarm::FormIssue& issue : issues) {
        if (!issue.blocking) continue;
        const std::string& f = issue.field;
        bool shown = f == "name" || f == "for" || f == "resolveAfter";
        shown = shown || (f == "threshold" && spec.thresholdKind != swarm::ThresholdKind::None);
        shown = shown || (f == "window" && spec.needsWindow);
        shown = shown || ((f == "targetGlob" || f == "excludeGlob") && globsShown);
        if (shown) continue;
        const char* what = f == "targetGlob"    ? "Target pattern (not used by this condition): "
                           : f == "excludeGlob" ? "Exclude pattern (not used by this condition): "
                                                : "";
        out.push_back(what + issue.message);
    }
    return out;
}

// The counter starts at 0 in each run, so loaded rules may already hold the next id. The loop
// moves on until the id is free in the current list.
std::string SwarmRuleEditor::newRuleId() {
    std::string id;
    do {
        ++ruleIdCounter;
        id = "rule-" + std::to_string(static_cast<int32_t>(ruleIdCounter)) + "-" + std::to_string(kRuleIdSuffix);
    } while (hasRuleId(rules, id));
    return id;
}

// The last letter sets the unit: "5m" gives 5 × 60 = 300, "2h" gives 7200 and a bare "45" gives
// 45. Text without a leading number, such as "m" alone, gives 0. A minus sign is kept, so "-5m"
// gives -300.
int32_t SwarmRuleEditor::parseDuration(const std::string& text) {
    if (text.empty()) return 0;
    std::string digits = text;
    int64_t unit = 1;
    const char last = digits.back();
    if (last == 'h' || last == 'm' || last == 's') {
        unit = last == 'h' ? 3600 : last == 'm' ? 60 : 1;
        digits.pop_back();
    }
    const char* begin = digits.c_str();
    char* end = nullptr;
    // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would turn
    // good input into 0.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return 0;
    // Keeps the count within int32, so the product with 3600 fits in 64 bits. A count beyond that
    // gives 0, while a product beyond it is held at the limit: "600000h" is 2,160,000,000 seconds
    // and becomes 2,147,483,647.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return 0;
    // A product past the int32 range (a huge count of hours) is held at the range's end, never wrapped.
    const int64_t seconds = static_cast<int64_t>(value) * unit;
    return static_cast<int32_t>(std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Picks the largest unit that divides evenly, so nothing is lost: 7200 gives "2h", 5400 gives
// "90m" and 90 gives "90s". parseDuration reads each of these back to the same number.
std::string SwarmRuleEditor::formatDuration(int32_t seconds) {
    if (seconds <= 0) return "0";
    if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
    return std::to_string(seconds) + "s";
}

// Reads the leading number and ignores what follows, so "80%" gives 80. A result of 0.0 may mean a
// typed zero, text without a number or a value out of range; the caller cannot tell them apart.
double SwarmRuleEditor::parseNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE) return 0.0;
    return value;
}

} // namespace ovrin
