#include "swarm/ui/SwarmAuditExport.h"

namespace ovrin {

bool AuditViewRow::matches(const AuditFilter&) const { return true; }
AuditViewRow auditViewRow(const swarm::AuditEntry&) { return {}; }
std::vector<std::string> auditColumns() { return {}; }
std::vector<std::vector<std::string>> auditTableRows(const std::vector<AuditViewRow>&) { return {}; }
std::string csvQuote(const std::string& field) { return field; }
std::string auditRowsToCsv(const std::vector<AuditViewRow>&) { return {}; }
std::string auditRowsToJson(const std::vector<AuditViewRow>&) { return {}; }

} // namespace ovrin
