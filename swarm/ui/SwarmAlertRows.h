#pragma once

#include "swarm/ui/SwarmAlertList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The rows of a cluster tab's Alerts sub-tab, made from the alert engine's instances.

namespace ovrin::swarm {
struct AlertInstance;
class SwarmAlerts;
} // namespace ovrin::swarm

namespace ovrin {

// "acked"; else, under a silence, "silenced until HH:MM" (local) or "silenced until resumed" for a silence that
// lasts until lifted by hand; else the instance's suppression note.
std::string alertNote(const swarm::AlertInstance& instance, bool silenced, int64_t silenceUntilTicks);

// The pending, firing and resolving instances of a cluster (of one severity when a filter is given), critical
// first, then the most recent phase start first.
std::vector<AlertRow> buildAlertRows(const swarm::SwarmAlerts& alerts, const std::string& clusterId,
                                     std::optional<int> severityFilter, int64_t nowTicks);

} // namespace ovrin
