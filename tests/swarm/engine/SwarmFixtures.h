#pragma once

#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ovrin::swarm::test {

// What docker 20.10 printed for info, node inspect, service inspect, service ps and task inspect (tests/data/swarm).
inline std::string swarmFixture(const std::string& name) {
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    return ovrin::test::readFile(std::filesystem::path(source ? source : ".") / "tests/data/swarm" / name);
}

// The snapshot script's output with these section bodies, as the remote printf lays it out.
inline std::string snapshotOutput(const std::string& info, const std::string& nodes, const std::string& services) {
    return "\n<<<OVRIN:INFO>>>\n" + info + "\n<<<OVRIN:NODES>>>\n" + nodes + "\n<<<OVRIN:SERVICES>>>\n" + services +
           "\n<<<OVRIN:END>>>\n";
}

inline std::string managerOutput() {
    return snapshotOutput(swarmFixture("info-manager.json"), swarmFixture("node-inspect.json"),
                          swarmFixture("service-inspect.json"));
}

} // namespace ovrin::swarm::test
