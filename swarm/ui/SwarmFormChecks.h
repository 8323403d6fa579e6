#pragma once

#include <string>
#include <vector>

#include "connections/SwarmAlertCommandDef.h"
#include "connections/SwarmClusterDef.h"
#include "swarm/engine/FormIssue.h"

namespace ovrin {

using swarm::FormIssue;

// The checks the swarm editors run before Save: each returns its findings in the order its rules run, an empty
// list when the form is fine. Pure functions of their arguments; they never throw. The "others" lists may hold the
// record being edited: an entry with the same id is never compared.
std::vector<FormIssue> validateAlertCommand(const SwarmAlertCommandDef& command,
                                            const std::vector<SwarmAlertCommandDef>& others);
std::vector<FormIssue> validateSwarmCluster(const SwarmClusterDef& cluster,
                                            const std::vector<SwarmClusterDef>& others);

// True when no finding blocks (also for an empty list).
bool hasNoBlockingIssue(const std::vector<FormIssue>& issues);

// The first blocking message for `field`, or the first warning when `blocking` is false; "" when none.
std::string firstIssueFor(const std::vector<FormIssue>& issues, const std::string& field, bool blocking);

// An alert command's argument list as compact JSON, UTF-8 kept as is; never throws (invalid UTF-8 is replaced).
std::string serializeArgv(const std::vector<std::string>& argv);

// True when the haystack, with ASCII letters lowered, contains the needle (already lower-cased). An empty needle is
// found everywhere.
bool containsIgnoringCase(const std::string& haystack, const std::string& needle);

} // namespace ovrin
