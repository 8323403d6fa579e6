#pragma once

#include "swarm/engine/SwarmSnapshot.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Collectors gather one cluster's state as a snapshot: over an exec function that runs shell scripts on a manager
// node, or from captured frames on disk.

namespace ovrin::swarm {

struct CollectorExecResult {
    bool ok = false;
    std::string stdoutText;
    std::string stderrText;
    int32_t exitCode = -1;
};

// Runs one script on the remote shell; blocks until it ends or the time-out passes; never throws.
using CollectorExecFn = std::function<CollectorExecResult(const std::string& script, int timeoutMs)>;

struct CollectorConfig {
    std::string dockerCommand;
    int32_t snapshotTimeoutMs = 15000;
    int32_t taskPollTimeoutMs = 20000;
    int32_t inspectTimeoutMs = 20000;
};

class ISwarmCollector {
public:
    virtual ~ISwarmCollector() = default;
    virtual SwarmSnapshot collectSnapshot() = 0;
    virtual bool pollTasks(SwarmSnapshot& snapshot) = 0;
    virtual bool inspectServiceTasks(const std::string& service, std::vector<SwarmTask>& tasks) = 0;
    virtual std::string describe() = 0;
};

class SshCollector final : public ISwarmCollector {
public:
    SshCollector(CollectorExecFn exec, CollectorConfig config);

    SwarmSnapshot collectSnapshot() override;
    bool pollTasks(SwarmSnapshot& snapshot) override;
    bool inspectServiceTasks(const std::string& service, std::vector<SwarmTask>& tasks) override;
    std::string describe() override;

private:
    CollectorExecFn exec_;
    CollectorConfig config_;
};

class ReplayCollector final : public ISwarmCollector {
public:
    explicit ReplayCollector(std::string directory);

    SwarmSnapshot collectSnapshot() override;
    bool pollTasks(SwarmSnapshot& snapshot) override;
    bool inspectServiceTasks(const std::string& service, std::vector<SwarmTask>& tasks) override;
    std::string describe() override;

private:
    std::string directory_;
    std::vector<std::string> frames_;
    std::size_t cursor_ = 0;
    std::string currentFrame_;
};

using SectionMap = std::map<std::string, std::string>;

std::string dockerCommandOf(const CollectorConfig& config);
std::string snapshotScript(const CollectorConfig& config);
std::string taskPollScript(const CollectorConfig& config);
// The service name is single-quoted for the remote shell, so a name can never become shell code.
std::string deepTaskScript(const CollectorConfig& config, const std::string& serviceName);
SectionMap splitSections(const std::string& output);
SwarmSnapshot parseSnapshotOutput(const std::string& output);
std::string execFailureText(const std::string& output, const std::string& errorText, const std::string& fallback);
std::string readWholeFile(const std::string& path);
std::string parseSwarmReplayArgument(int argc, const char* const* argv);

// `text` as one word of a POSIX shell line: inside single quotes, each ' written as '\''.
std::string shellQuote(const std::string& text);

} // namespace ovrin::swarm
