#include "tests/swarm/engine/LocalDockerExec.h"

#include "tests/support/DockerSwarm.h"
#include "tests/support/Subprocess.h"

namespace ovrin::swarm::test {

CollectorExecFn localDockerExec(const std::string& dockerHost) {
    return [dockerHost](const std::string& script, int timeoutMs) {
        // Standard output and error stay apart, as an SSH channel keeps them.
        const auto run = ovrin::test::runCaptured({"/bin/sh", "-c", script}, {"DOCKER_HOST=" + dockerHost}, timeoutMs);
        CollectorExecResult result;
        result.stdoutText = run.out;
        result.stderrText = run.timedOut ? "timed out after " + std::to_string(timeoutMs) + " ms" : run.err;
        result.exitCode = run.started && !run.timedOut ? run.exitCode : -1;
        result.ok = result.exitCode == 0;
        return result;
    };
}

CollectorConfig testCollectorConfig() {
    CollectorConfig config;
    config.dockerCommand = ovrin::test::DockerSwarm::kDocker;
    return config;
}

} // namespace ovrin::swarm::test
