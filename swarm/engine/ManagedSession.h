#pragma once

#include "ssh/HopConfig.h"
#include "swarm/engine/SwarmCollector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {
class StreamHandle;
}

// What the swarm manager needs of the SSH session to one candidate manager node. The manager shares the session
// with the monitor thread, the deep-inspection jobs and control actions, so whoever still runs a command keeps it
// alive. Production wraps a SwarmSession; tests give a fake.

namespace ovrin::swarm {

class ManagedSession {
public:
    virtual ~ManagedSession() = default;

    // SessionState: 0 idle, 1 connecting, 2 connected, 3 failed, 4 stopped.
    virtual int32_t state() const = 0;
    // Final: abandons a running connect, closes the connection, and makes running and later commands fail at once.
    virtual void stop() = 0;
    // Any thread; returns within the time-out (plus the time to notice it); never throws.
    virtual CollectorExecResult runExec(const std::string& command, int timeoutMs) = 0;
    // Monitor thread: a collector while connected; otherwise starts connecting and gives null.
    virtual std::unique_ptr<ISwarmCollector> collector(const CollectorConfig& config) = 0;
    // Monitor thread: a streaming command while connected, else null.
    virtual std::shared_ptr<StreamHandle> openStream(const std::string& command) = 0;
    // Why the last connect attempt failed or the connection ended; empty while none has.
    virtual std::string lastError() const { return {}; }
};

// A SwarmSession to the last hop of `hops`, named with the cluster's display name in its log lines.
std::shared_ptr<ManagedSession> openSwarmSession(std::vector<HopConfig> hops, std::string displayName);

} // namespace ovrin::swarm
