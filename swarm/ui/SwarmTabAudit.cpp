// The Audit sub-tab of the cluster tab: the cached rows of the swarm database, the filter row, the table and the
// two clipboard exports.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextField.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/ui/SwarmStateTable.h"

namespace ovrin {

namespace {

// Shows the audit entries of one cluster, filtered, and copies them as CSV or JSON. buildAuditBody
// has reloadAuditRows fill the cache auditRows, picks the rows that match auditFilter, and gives
// that same selection to the table and to both copy buttons. The filter controls and the copy
// action only change the tab's state; auditSignature turns that state into a string, so a change
// of filter, row count or status can be noticed by comparing signatures.
constexpr int32_t kAuditRowLimit = 500;

// The entry equal to the filter's value, searched from the second; the first ("any …") otherwise.
int choiceIndex(const std::vector<std::string>& choices, const std::string& value) {
    for (size_t i = 1; i < choices.size(); ++i) {
        if (choices[i] == value) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

// The callback keeps a reference to filterValue, so the string must outlive the combo;
// buildAuditBody passes members of auditFilter, not locals.
lumo::Combo* addFilterCombo(lumo::Widget& parent, const std::vector<std::string>& choices, std::string& filterValue) {
    auto* combo = lumo::addCombo(parent, choices, choiceIndex(choices, filterValue));
    combo->scale = 1.1f;
    combo->onChange = [&filterValue](int index, const std::string& text) {
        // The first entry is stored as an empty value instead of its title, so it filters nothing
        // by name and choiceIndex finds its way back to index 0.
        filterValue = index == 0 ? std::string() : text;
    };
    return combo;
}

} // namespace

std::string SwarmTabContent::auditSignature() const {
    if (view.subTab != 5) {
        return {};
    }
    return "|audit:" + auditFilter.action + "/" + auditFilter.result + "/" + auditFilter.text + "/" +
           std::to_string(auditRows.size()) + "/" + auditStatus;
}

void SwarmTabContent::reloadAuditRows() {
    swarm::SwarmStore* store = manager ? manager->store() : nullptr;
    // Filled rows are kept until auditReload asks for fresh ones, while an empty cache is queried
    // again on each call. Without a store both the rows and the flag stay untouched.
    if (!store || (!auditRows.empty() && !auditReload)) {
        return;
    }
    auditReload = false;
    auditRows.clear();
    for (const auto& entry : store->queryAudit(clusterId, kAuditRowLimit)) {
        auditRows.push_back(auditViewRow(entry));
    }
}

// The result is reported through auditStatus, for example "Copied 2 row(s) as CSV."; the text is
// part of the signature and appears under the table at the next build.
void SwarmTabContent::copyAuditRows(const std::vector<AuditViewRow>& rows, bool json) {
    lumo::clipboardSetText(json ? auditRowsToJson(rows) : auditRowsToCsv(rows));
    auditStatus = "Copied " + std::to_string(rows.size()) + " row(s) as " + (json ? "JSON." : "CSV.");
}

std::unique_ptr<lumo::Widget> SwarmTabContent::buildAuditBody() {
    auto body = lumo::makeBox();
    body->gap = 8;
    body->flex = 1;
    if (!manager || !manager->store()) {
        lumo::addDimLabel(*body, "No audit database is open.", 1.2f);
        lumo::addWidget(*body)->flex = 1;
        return body;
    }
    reloadAuditRows();

    // The cache holds unfiltered rows and the filter is applied here, so changing it needs no new
    // query.
    std::vector<AuditViewRow> visibleRows;
    for (const auto& row : auditRows) {
        if (row.matches(auditFilter)) {
            visibleRows.push_back(row);
        }
    }

    auto* filterRow = lumo::addRow(*body, 8);
    filterRow->crossAlign = lumo::Box::Center;
    lumo::addDimLabel(*filterRow, "Filter", 1.1f);
    auto* field = lumo::addTextField(*filterRow, auditFilter.text);
    field->placeholder = "target or command";
    field->scale = 1.1f;
    field->flex = 1;
    field->onChange = [this](const std::string& text) { auditFilter.text = text; };
    addFilterCombo(*filterRow, auditActionChoices(), auditFilter.action);
    addFilterCombo(*filterRow, auditResultChoices(), auditFilter.result);
    for (const bool json : {false, true}) {
        // Each button owns a copy of the visible rows: the local vector is gone once this method
        // returns, and the export matches what was on screen when the body was built.
        auto* copy = lumo::addButton(*filterRow, json ? "Copy JSON" : "Copy CSV",
                                     [this, rows = visibleRows, json] { copyAuditRows(rows, json); });
        copy->textScale = 1.1f;
    }

    // Tested after the filter row has been added, so a filter that matches nothing can still be
    // changed.
    if (visibleRows.empty()) {
        lumo::addDimLabel(*body, auditRows.empty() ? "Nothing has changed this cluster yet." : "No rows match this filter.",
                    1.2f);
        lumo::addWidget(*body)->flex = 1;
        return body;
    }

    auto table = std::make_unique<SwarmAuditTable>();
    table->flex = 1;
    const auto titles = auditColumns();
    const auto weights = auditColumnWeights();
    for (size_t i = 0; i < titles.size(); ++i) {
        // A title without a weight of its own gets 1.0, which keeps the index inside weights.
        table->columns.push_back({titles[i], i < weights.size() ? weights[i] : 1.0f});
    }
    table->setRows(auditTableRows(visibleRows));
    auto* auditTable = static_cast<SwarmAuditTable*>(body->addChild(std::move(table)));
    // The callback belongs to the table, so the table outlives every call of it.
    auditTable->onActivate = [this, auditTable](int row) { showRowDetail(*auditTable, row); };
    if (!auditStatus.empty()) {
        lumo::addDimLabel(*body, auditStatus, 1.05f);
    }
    return body;
}

} // namespace ovrin
