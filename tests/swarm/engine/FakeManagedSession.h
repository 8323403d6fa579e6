#pragma once

#include "swarm/engine/ManagedSession.h"
#include "swarm/engine/SwarmManager.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A session to a candidate manager that answers from the test: each poll asks `snapshot` for what the cluster
// looks like, each command asks `exec`. Stopping it makes a command that waits in `exec` fail at once, as a real
// session does.

namespace ovrin::swarm::test {

class FakeCollector final : public ISwarmCollector {
public:
    explicit FakeCollector(std::function<SwarmSnapshot()> snapshot) : snapshot_(std::move(snapshot)) {}
    SwarmSnapshot collectSnapshot() override { return snapshot_(); }
    bool pollTasks(SwarmSnapshot&) override { return true; }
    bool inspectServiceTasks(const std::string&, std::vector<SwarmTask>&) override { return false; }
    std::string describe() override { return "fake"; }

private:
    std::function<SwarmSnapshot()> snapshot_;
};

class FakeManagedSession final : public ManagedSession {
public:
    std::function<SwarmSnapshot()> snapshot;
    // Runs on the caller's thread; `stopped` tells a waiting command to give up.
    std::function<CollectorExecResult(const std::string& command, const std::atomic<bool>& stopped)> exec;
    std::atomic<int32_t> sessionState{2};
    std::atomic<bool> stopped{false};
    std::atomic<int> polls{0};

    int32_t state() const override { return sessionState.load(); }
    void stop() override {
        stopped = true;
        sessionState = 4;
    }
    CollectorExecResult runExec(const std::string& command, int) override {
        if (stopped || !exec) {
            CollectorExecResult r;
            r.stderrText = "swarm session not connected";
            return r;
        }
        return exec(command, stopped);
    }
    std::unique_ptr<ISwarmCollector> collector(const CollectorConfig&) override {
        if (sessionState.load() != 2 || !snapshot) return nullptr;
        return std::make_unique<FakeCollector>([this] {
            ++polls;
            return snapshot();
        });
    }
    std::shared_ptr<StreamHandle> openStream(const std::string& command) override {
        std::lock_guard lock(streamMutex);
        streamCommands.push_back(command);
        return nullptr;
    }
    std::vector<std::string> openedStreams() {
        std::lock_guard lock(streamMutex);
        return streamCommands;
    }

private:
    std::mutex streamMutex;
    std::vector<std::string> streamCommands;
};

// Hands out one fake per candidate, made by `configure` from the candidate, and keeps them for the test.
struct FakeSessions {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::shared_ptr<FakeManagedSession>>> made;  // profile id, session
    std::function<void(const SwarmManager::Candidate&, FakeManagedSession&)> configure;

    SwarmManager::SessionFactory factory() {
        return [this](const SwarmManager::Candidate& candidate, const std::string&) {
            auto session = std::make_shared<FakeManagedSession>();
            if (configure) configure(candidate, *session);
            std::lock_guard lock(mutex);
            made.emplace_back(candidate.profileId, session);
            return std::static_pointer_cast<ManagedSession>(session);
        };
    }
    std::vector<std::string> order() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [id, s] : made) out.push_back(id);
        return out;
    }
    std::shared_ptr<FakeManagedSession> last() {
        std::lock_guard lock(mutex);
        return made.empty() ? nullptr : made.back().second;
    }
};

} // namespace ovrin::swarm::test
