#include "swarm/engine/ManagedSession.h"

#include "swarm/engine/SwarmSession.h"

#include <utility>

namespace ovrin::swarm {

namespace {

class SshManagedSession final : public ManagedSession {
public:
    explicit SshManagedSession(std::shared_ptr<SwarmSession> session) : session_(std::move(session)) {}
    ~SshManagedSession() override { session_->stop(); }

    int32_t state() const override { return static_cast<int32_t>(session_->state()); }
    void stop() override { session_->stop(); }
    CollectorExecResult runExec(const std::string& command, int timeoutMs) override {
        return session_->runExec(command, timeoutMs);
    }
    std::unique_ptr<ISwarmCollector> collector(const CollectorConfig& config) override {
        return sessionCollectorFactory(session_, config)();
    }
    std::shared_ptr<StreamHandle> openStream(const std::string& command) override {
        return session_->openStream(command);
    }
    std::string lastError() const override { return session_->error(); }

private:
    std::shared_ptr<SwarmSession> session_;
};

} // namespace

std::shared_ptr<ManagedSession> openSwarmSession(std::vector<HopConfig> hops, std::string displayName) {
    return std::make_shared<SshManagedSession>(std::make_shared<SwarmSession>(std::move(hops), std::move(displayName)));
}

} // namespace ovrin::swarm
