#include "tests/swarm/engine/LocalDockerExec.h"

#include "tests/support/DockerSwarm.h"
#include "tests/support/Subprocess.h"

#include <atomic>

namespace ovrin::swarm::test {

namespace {

class LocalSession final : public ManagedSession {
public:
    explicit LocalSession(std::string dockerHost) : dockerHost_(std::move(dockerHost)) {}
    int32_t state() const override { return stopped_ ? 4 : 2; }
    void stop() override { stopped_ = true; }
    CollectorExecResult runExec(const std::string& command, int timeoutMs) override {
        if (stopped_) return CollectorExecResult{false, "", "swarm session not connected", -1};
        return localDockerExec(dockerHost_)(command, timeoutMs);
    }
    std::unique_ptr<ISwarmCollector> collector(const CollectorConfig& config) override {
        if (stopped_) return nullptr;
        return std::make_unique<SshCollector>(localDockerExec(dockerHost_), config);
    }
    std::shared_ptr<StreamHandle> openStream(const std::string&) override { return nullptr; }

private:
    std::string dockerHost_;
    std::atomic<bool> stopped_{false};
};

} // namespace

std::shared_ptr<ManagedSession> localDockerSession(const std::string& dockerHost) {
    return std::make_shared<LocalSession>(dockerHost);
}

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
