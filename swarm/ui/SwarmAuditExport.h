#pragma once

#include "swarm/engine/SwarmStoreTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// The Audit sub-tab's rows, its filter and the two clipboard formats it copies them in: CSV with the header
// "when,actor,action,target,result,via_node,command,detail" and JSON with the schema "ovrin.swarm.audit/v1".
// Both formats are byte-exact; tests compare whole texts.

namespace ovrin {

// The three filters of the Audit sub-tab; an empty text filters nothing.
struct AuditFilter {
    std::string action;
    std::string result;
    std::string text;
};

// One audit row as the sub-tab shows and exports it. `when` is the local time of `at` ("-" for none).
struct AuditViewRow {
    std::string when;
    std::string actor;
    std::string action;
    std::string target;
    std::string result;
    std::string viaNode;
    std::string command;
    std::string detail;
    int64_t at = 0;

    // Action and result compare whole and case-sensitively; the text must occur in the target or the command.
    bool matches(const AuditFilter& filter) const;
};

// The view row of a stored audit entry; its time in local "%Y-%m-%d %H:%M:%S".
AuditViewRow auditViewRow(const swarm::AuditEntry& entry);

// The pick lists of the filter row; the first entry of each means "no filter".
const std::vector<std::string>& auditActionChoices();
const std::vector<std::string>& auditResultChoices();

std::vector<std::string> auditColumns();
std::vector<float> auditColumnWeights();
// The WHEN cell drops the year ("2024-03-07 14:05:09" shows as "03-07 14:05:09").
std::string auditWhenCell(const std::string& when);
std::vector<std::vector<std::string>> auditTableRows(const std::vector<AuditViewRow>& rows);

// Quotes a field that holds a comma, a double quote, a line feed or a carriage return; other fields pass unchanged.
std::string csvQuote(const std::string& field);
// A remote text that a spreadsheet would read as a formula (starting with =, +, -, @, tab or carriage return) gets
// a leading apostrophe, so opening the copied CSV never runs what a container or node name smuggled in.
std::string csvFormulaGuard(const std::string& field);

std::string auditRowsToCsv(const std::vector<AuditViewRow>& rows);
// Always valid JSON: a byte sequence that is not UTF-8 is carried as U+FFFD.
std::string auditRowsToJson(const std::vector<AuditViewRow>& rows);

} // namespace ovrin
