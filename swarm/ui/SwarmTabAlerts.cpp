// The Events and Alerts sub-tabs of the cluster tab: their bodies and the alert rows kept in step with the engine.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/ui/SwarmAlertRows.h"
#include "swarm/ui/SwarmAlertList.h"
#include "swarm/ui/SwarmEventList.h"

#include <algorithm>

namespace ovrin {

namespace {

// Builds the Events and Alerts bodies and keeps the alert rows in step with the engine. The build
// methods hand a finished body to the caller, which then owns the widgets, while members of the
// tab keep raw pointers into it. buildAlertsBody leaves its list without rows and clears
// alertRowsKey; refreshAlertList then fills the list through buildAlertRows, which takes each
// row's note from alertNote. Later refreshes rebuild the rows only when the key made from the
// instances, the filter and the selection differs from the last one.
lumo::Button* addChip(lumo::Widget& parent, const char* title, bool selected, std::function<void()> action) {
    auto* chip = lumo::addButton(parent, title, std::move(action));
    chip->textScale = 1.0f;
    chip->padY = 4;
    chip->active = selected;
    return chip;
}

} // namespace

// Only one note is shown, by precedence: an acknowledgement hides a silence, and a silence hides
// suppressedBy. silenceUntilTicks is read only when silenced is true, so the caller may pass 0
// otherwise.
std::string alertNote(const swarm::AlertInstance& instance, bool silenced, int64_t silenceUntilTicks) {
    if (instance.acked) {
        return "acked";
    }
    if (silenced) {
        if (silenceUntilTicks == swarm::kSilenceUntilResumed) {
            return "silenced until resumed";
        }
        // Dividing by 10000 turns ticks into milliseconds, as for phaseSinceMs below: 25,000,000
        // ticks become 2,500 ms.
        return "silenced until " + formatLocalHourMinute(silenceUntilTicks / 10000);
    }
    return instance.suppressedBy;
}

// Makes one row per live instance of the cluster. Inactive and resolved instances are dropped
// whatever the filter says, so the result can be empty although instancesFor is not.
std::vector<AlertRow> buildAlertRows(const swarm::SwarmAlerts& alerts, const std::string& clusterId,
                                     std::optional<int> severityFilter, int64_t nowTicks) {
    std::vector<AlertRow> rows;
    for (const auto& [fingerprint, instance] : alerts.instancesFor(clusterId)) {
        if (instance.phase == static_cast<int32_t>(swarm::AlertPhase::Inactive) ||
            instance.phase == static_cast<int32_t>(swarm::AlertPhase::Resolved)) {
            continue;
        }
        // The filter is tested for presence, not for zero, because severity 0 is a real choice
        // (Info).
        if (severityFilter && instance.severity != *severityFilter) {
            continue;
        }
        int64_t until = 0;
        const bool silenced = alerts.silencedUntil(clusterId, instance.instanceKey, nowTicks, &until);
        AlertRow row;
        row.fingerprint = fingerprint;
        row.instanceKey = instance.instanceKey;
        row.summary = instance.summary.empty() ? instance.ruleId : instance.summary;
        row.severity = instance.severity;
        row.phase = instance.phase;
        row.note = alertNote(instance, silenced, until);
        row.phaseSinceMs = instance.phaseSince / 10000;
        rows.push_back(std::move(row));
    }
    // Highest severity first, then the latest phase change. Rows given as (severity, since) = (1,
    // 5000), (2, 1000), (1, 9000) end up as (2, 1000), (1, 9000), (1, 5000). The stable sort
    // leaves rows equal in both in the order of instancesFor, so they don't swap places between
    // rebuilds.
    std::stable_sort(rows.begin(), rows.end(), [](const AlertRow& a, const AlertRow& b) {
        if (a.severity != b.severity) {
            return a.severity > b.severity;
        }
        return a.phaseSinceMs > b.phaseSinceMs;
    });
    return rows;
}

// Creates the empty text, the list and the hint in any case and picks between them by visibility,
// so switching from one state to the other needs no new widgets.
std::unique_ptr<lumo::Widget> SwarmTabContent::buildEventsBody() {
    auto body = lumo::makeBox();
    body->gap = 6;
    body->flex = 1;
    auto* empty = lumo::addParagraph(*body,
                                     "No changes seen yet. Events are differences between polls — a service "
                                     "scaling, a node going down, a task failing — so this fills in as the cluster "
                                     "changes.",
                                     1.05f);
    empty->colorKey = "textDim";
    eventsEmptyText = empty;

    const swarm::EventLog* log = manager ? manager->eventLog(clusterId) : nullptr;
    auto list = std::make_unique<SwarmEventList>();
    list->flex = 1;
    // Null without a manager; hasEvents below tests for that and keeps the list hidden.
    list->log = log;
    list->nowMs = nowMillis();
    eventList = static_cast<SwarmEventList*>(body->addChild(std::move(list)));

    auto* hint = lumo::addLabel(*body, "Timestamps are when the change was seen; polling can lag it by an interval.",
                                0.95f);
    hint->colorKey = "textDim";
    eventsHint = hint;

    const bool hasEvents = log && !log->items.empty();
    eventsEmptyText->visible = !hasEvents;
    eventList->visible = hasEvents;
    eventsHint->visible = hasEvents;
    return body;
}

std::unique_ptr<lumo::Widget> SwarmTabContent::buildAlertsBody() {
    auto body = lumo::makeBox();
    body->gap = 6;
    body->flex = 1;

    auto* filterRow = lumo::addRow(*body, 6);
    filterRow->crossAlign = lumo::Box::Center;
    // The vector still holds the buttons of an earlier build; without this, refreshAlertList would
    // go on writing to them.
    alertSeverityChips.clear();
    alertAllChip = addChip(*filterRow, "All", !alertSeverityFilter, [this] { setAlertSeverityFilter(std::nullopt); });
    static const std::pair<const char*, int> severityChips[] = {{"Critical", 2}, {"Warning", 1}, {"Info", 0}};
    for (const auto& [title, severity] : severityChips) {
        // A plain copy, since C++17 lambdas can't capture a structured binding.
        const int value = severity;
        // An empty optional never equals an int, so without a filter no severity chip is active
        // and only "All" is.
        auto* chip = addChip(*filterRow, title, alertSeverityFilter == value,
                             [this, value] { setAlertSeverityFilter(value); });
        alertSeverityChips.push_back({value, chip});
    }
    lumo::addWidget(*filterRow)->flex = 1;

    auto* empty = lumo::addParagraph(*body, "No alerts. Rules are evaluated on every poll.", 1.05f);
    empty->colorKey = "textDim";
    alertsEmptyText = empty;

    auto list = std::make_unique<SwarmAlertList>();
    list->flex = 1;
    list->nowMs = nowMillis();
    list->selectedKey = selectedAlertKey;
    list->onSelectAlert = [this](const std::string& fingerprint) { selectAlert(fingerprint); };
    list->onAlertContextMenu = [this](const std::string& fingerprint, float x, float y) {
        openAlertMenu(fingerprint, x, y);
    };
    alertList = static_cast<SwarmAlertList*>(body->addChild(std::move(list)));

    auto* hint =
        lumo::addLabel(*body, "Right-click an alert to acknowledge, silence, or jump to what it is about.", 0.95f);
    hint->colorKey = "textDim";
    // A built key holds at least its separators and is never empty, so the next refreshAlertList
    // is sure to see a difference and fill this new list.
    alertRowsKey.clear();
    return body;
}

// Cheap enough to call often: the key is rebuilt each time, the rows only when it has changed.
// Does nothing until the Alerts body has been built.
void SwarmTabContent::refreshAlertList() {
    if (!alertList || !manager) {
        return;
    }
    const auto& instances = manager->alerts.instancesFor(clusterId);
    const int64_t now = nowTicks();

    // With two instances, the Warning filter and no selection the key starts "2|1|"; each instance
    // then adds "|", its fingerprint, phase and severity, and "a" once acknowledged. Silences are
    // not part of it, which is why silenceAlertTarget and liftSilence clear alertRowsKey
    // themselves.
    std::string key = std::to_string(instances.size()) + "|" +
                      (alertSeverityFilter ? std::to_string(*alertSeverityFilter) : std::string("*")) + "|" +
                      selectedAlertKey;
    for (const auto& [fingerprint, instance] : instances) {
        key += "|";
        key += fingerprint;
        key += std::to_string(instance.phase);
        key += std::to_string(instance.severity);
        if (instance.acked) {
            key += "a";
        }
    }

    // Set before the key test, so the list's clock, the selection and the chips are brought up to
    // date even when the rows stay as they are.
    alertList->nowMs = nowMillis();
    alertList->selectedKey = selectedAlertKey;
    for (const auto& chip : alertSeverityChips) {
        if (chip.button) {
            chip.button->active = alertSeverityFilter == chip.value;
        }
    }
    if (alertAllChip) {
        alertAllChip->active = !alertSeverityFilter;
    }

    if (key == alertRowsKey) {
        return;
    }
    alertRowsKey = std::move(key);
    alertList->rows = buildAlertRows(manager->alerts, clusterId, alertSeverityFilter, now);
    const bool hasRows = !alertList->rows.empty();
    alertList->visible = hasRows;
    if (alertsEmptyText) {
        alertsEmptyText->visible = !hasRows;
        alertsEmptyText->label = instances.empty() ? "No alerts. Rules are evaluated on every poll."
                                                   : "No alerts match this filter.";
    }
}

} // namespace ovrin
