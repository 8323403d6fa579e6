#pragma once

#include "ssh/HopConfig.h"
#include "swarm/engine/SwarmCollector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
class CancelToken;
class JumpHostChain;
class SshChannel;
class SshTransport;
class StreamHandle;
}

// The SSH connection of one monitored cluster to one candidate manager node. It connects on a background thread
// of its own, runs commands for collectors, control actions and deep inspections, and opens the streaming channel
// of the docker events stream. It never reconnects by itself: the collector factory starts the next attempt when
// it finds the session idle or failed.

namespace ovrin::swarm {

enum class SessionState : int32_t {
    Idle = 0,
    Connecting = 1,
    Connected = 2,
    Failed = 3,
    Stopped = 4,
};

// Always held by std::shared_ptr: the exec function and the collector factory keep the session alive, so a deep
// inspection or a control action may outlive the manager's own reference.
class SwarmSession final : public std::enable_shared_from_this<SwarmSession> {
public:
    // Extra wait beyond a command's own time-out before its caller gives up on the network thread.
    static constexpr int kExecMarginMs = 5000;

    SwarmSession(std::vector<HopConfig> hops, std::string name);
    ~SwarmSession();
    SwarmSession(const SwarmSession&) = delete;
    SwarmSession& operator=(const SwarmSession&) = delete;

    SessionState state() const;
    // The last failure text; empty while connecting or connected.
    std::string error() const;
    const std::string& name() const { return name_; }

    // Starts a connect attempt unless one runs, the session is connected or it was stopped.
    void startConnect();
    // Abandons a running attempt (its socket is shut, so the thread returns promptly) and joins it, fails every
    // waiting exec, and closes the connection. Final.
    void stop();

    // Any thread; blocks at most the time-out plus kExecMarginMs; never throws.
    CollectorExecResult runExec(const std::string& command, int timeoutMs);
    // Bound to this session through a shared pointer; requires the session to be owned by one.
    CollectorExecFn execFn();
    // Null unless connected.
    std::shared_ptr<StreamHandle> openStream(const std::string& command);

private:
    struct Attempt;
    struct PendingExec;

    void connectAttempt(std::shared_ptr<Attempt> attempt, std::vector<HopConfig> hops, std::string name);
    void installConnection(std::unique_ptr<JumpHostChain> chain, std::unique_ptr<SshChannel> channel);
    // Under mutex_: a connected session whose transport ended turns failed.
    void noticeLostTransportLocked();
    void failPendingExecs(const std::string& text);

    std::vector<HopConfig> hops_;
    std::string name_;
    mutable std::mutex mutex_;
    SessionState state_ = SessionState::Idle;
    std::string error_;
    std::thread connectThread_;
    std::shared_ptr<Attempt> attempt_;
    std::unique_ptr<JumpHostChain> chain_;
    std::unique_ptr<SshChannel> channel_;
    // Shared so a command in flight keeps the object alive while the session tears it down.
    std::shared_ptr<SshTransport> transport_;
    std::vector<std::shared_ptr<PendingExec>> pendingExecs_;
};

// Each call: a collector over the session's exec function when connected; otherwise starts a connect attempt and
// returns null (a connected session whose transport ended counts as failed, so this reconnects it).
std::function<std::unique_ptr<ISwarmCollector>()> sessionCollectorFactory(std::shared_ptr<SwarmSession> session,
                                                                          CollectorConfig config);

} // namespace ovrin::swarm
