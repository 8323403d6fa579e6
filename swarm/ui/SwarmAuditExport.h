#pragma once

#include "swarm/engine/SwarmStoreTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// The Audit sub-tab's rows, their filter and the two clipboard exports (CSV and "ovrin.swarm.audit/v1" JSON).

namespace ovrin {

// The sub-tab's filter; an empty field lets every row through.
struct AuditFilter {
    std::string action;
    std::string result;
    std::string text;
};

// One audit row as the sub-tab shows and exports it.
struct AuditViewRow {
    std::string when;  // local "%Y-%m-%d %H:%M:%S", "-" for no time
    std::string actor;
    std::string action;
    std::string target;
    std::string result;
    std::string viaNode;
    std::string command;
    std::string detail;
    int64_t at = 0;  // ms since the Unix epoch

    bool matches(const AuditFilter& filter) const;
};

AuditViewRow auditViewRow(const swarm::AuditEntry& entry);
std::vector<std::string> auditColumns();
std::vector<std::vector<std::string>> auditTableRows(const std::vector<AuditViewRow>& rows);
std::string csvQuote(const std::string& field);
std::string auditRowsToCsv(const std::vector<AuditViewRow>& rows);
std::string auditRowsToJson(const std::vector<AuditViewRow>& rows);

} // namespace ovrin
