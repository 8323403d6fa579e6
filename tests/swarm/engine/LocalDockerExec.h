#pragma once

#include "swarm/engine/ManagedSession.h"
#include "swarm/engine/SwarmCollector.h"

#include <memory>
#include <string>

namespace ovrin::swarm::test {

// An exec function for collectors that runs each script with /bin/sh -c on this machine, DOCKER_HOST set to
// `dockerHost`: the scripts reach a test daemon exactly as they would over SSH on a manager.
CollectorExecFn localDockerExec(const std::string& dockerHost);

// A connected session to the manager that runs every script through localDockerExec, as the manager's shell does
// when sshd passes DOCKER_HOST. It has no events stream.
std::shared_ptr<ManagedSession> localDockerSession(const std::string& dockerHost);

// The collector configuration of the swarm tests: the Debian client, not the first docker on PATH.
CollectorConfig testCollectorConfig();

} // namespace ovrin::swarm::test
