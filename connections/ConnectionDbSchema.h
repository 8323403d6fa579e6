#pragma once

#include <vector>

namespace ovrin::connections_schema {

// The statements of one migration step, each run whole by sqlite3_exec, in order. Step 15 adds its columns only
// when they are missing, so ConnectionDb decides its statements itself; for it this list holds its two ALTERs.
const std::vector<const char*>& migrationStatements(int version);

inline constexpr const char* kAddMinSeverity =
    "ALTER TABLE swarm_alert_commands ADD COLUMN min_severity TEXT NOT NULL DEFAULT 'warning'";
inline constexpr const char* kAddTimeoutSec =
    "ALTER TABLE swarm_alert_commands ADD COLUMN timeout_sec INTEGER NOT NULL DEFAULT 30";

} // namespace ovrin::connections_schema
