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
    // The tests read what the swarm shows, not how fast: a daemon slowed by a loaded machine (the whole suite
    // running beside it) must not cut a snapshot short at the program's own time-outs.
    config.snapshotTimeoutMs = 60000;
    config.taskPollTimeoutMs = 60000;
    config.inspectTimeoutMs = 60000;
    return config;
}

} // namespace ovrin::swarm::test
