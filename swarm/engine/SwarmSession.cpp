#include "swarm/engine/SwarmSession.h"

#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshTransport.h"

namespace ovrin::swarm {

struct SwarmSession::Attempt {};
struct SwarmSession::PendingExec {};

SwarmSession::SwarmSession(std::vector<HopConfig> hops, std::string name)
    : hops_(std::move(hops)), name_(std::move(name)) {}
SwarmSession::~SwarmSession() { stop(); }
SessionState SwarmSession::state() const { return state_; }
std::string SwarmSession::error() const { return error_; }
void SwarmSession::startConnect() {}
void SwarmSession::stop() {}
CollectorExecResult SwarmSession::runExec(const std::string&, int) { return {}; }
CollectorExecFn SwarmSession::execFn() { return {}; }
std::shared_ptr<StreamHandle> SwarmSession::openStream(const std::string&) { return nullptr; }

std::function<std::unique_ptr<ISwarmCollector>()> sessionCollectorFactory(std::shared_ptr<SwarmSession>,
                                                                          CollectorConfig) {
    return {};
}

} // namespace ovrin::swarm
