#pragma once

#include <string>

namespace ovrin {

// A local command the swarm engine runs when an alert fires.
struct SwarmAlertCommandDef {
    int id = 0;
    std::string name;
    std::string argvJson;  // JSON array of strings: program, then arguments
    bool enabled = false;
    int rateLimitSec = 60;
    bool onResolved = false;
    std::string minSeverity = "warning";
    int timeoutSec = 30;

    bool operator==(const SwarmAlertCommandDef&) const = default;
};

} // namespace ovrin
