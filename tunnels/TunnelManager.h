#pragma once

#include "connections/PortForwardDef.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin {

class ConnectionDb;
class ForwardHandle;
class SshTransport;
struct ConnectionProfile;

// One started forward, owned by the manager. `state`: 0 none, 1 starting, 2 running, 3 failed.
struct TunnelInstance {
    int32_t instanceId = 0;
    PortForward forward;  // the forward as it was started
    uint32_t paneId = 0;
    std::shared_ptr<ForwardHandle> handle;  // dropping the last reference stops the forward
    int32_t state = 0;
    uint64_t bytesOut = 0;  // listening side into the SSH channel
    uint64_t bytesIn = 0;   // SSH channel back out
    int32_t connections = 0;
    std::string error;
    int64_t uptimeSeconds = 0;
    bool stopRequested = false;
    std::chrono::steady_clock::time_point startedAt{};
};

// One row of the snapshot: a forward and, when one carries it, its instance's live state (all zero/empty without).
struct TunnelRow {
    PortForward forward;
    int32_t instanceId = 0;
    bool hasInstance = false;
    int32_t state = 0;
    uint64_t bytesOut = 0;
    uint64_t bytesIn = 0;
    int32_t connections = 0;
    std::string error;
    int64_t uptimeSeconds = 0;
};

// One group of the snapshot: a live session (paneId != 0) or a connection with saved forwards and no session.
struct TunnelGroup {
    uint32_t paneId = 0;
    int32_t connectionId = 0;
    std::string label;
    std::string host;  // empty without a live session
    bool live = false;
    std::vector<TunnelRow> rows;
};

// Runs port-forwarding tunnels over the SSH sessions of terminal panes, and hands the views a snapshot that merges
// the saved forwards with the started ones. Every operation runs on the UI thread.
class TunnelManager final {
public:
    struct LiveSession {
        uint32_t paneId = 0;
        int32_t connectionId = 0;  // 0 or less: a quick-connect session without a saved profile
        SshTransport* transport = nullptr;  // not owned
        std::string label;  // the profile's name, or its hostname when the name is empty
        std::string host;
    };

    explicit TunnelManager(ConnectionDb& db);
    ~TunnelManager();
    TunnelManager(const TunnelManager&) = delete;
    TunnelManager& operator=(const TunnelManager&) = delete;

    // Inserts (id 0; returns the new row id) or updates (returns id) a saved forward. Database errors propagate.
    int32_t saveForward(const PortForward& forward);
    // Deletes a saved forward; its running instances keep running. Database errors propagate.
    void deleteForward(int32_t forwardId);

    // Records the pane's session (replacing what an earlier session of the pane left) and starts the connection's
    // saved forwards marked to start automatically.
    void onSessionConnected(uint32_t paneId, int32_t connectionId, SshTransport* transport,
                            const ConnectionProfile& profile);
    // Drops every instance of the pane (stopping their forwards), then the pane's session record.
    void onSessionClosed(uint32_t paneId);

    // Validates and starts one forward on the pane's session: "" on success, else a sentence for the user.
    std::string startTunnel(uint32_t paneId, const PortForward& forward);
    // Asks the instance's forward to stop; the next tick after it finished drops the instance.
    void stopTunnel(int32_t instanceId);

    std::vector<TunnelGroup> instances();
    // Copies each forward's live state into its instance and removes finished ones.
    void tick();

    bool hasActiveSessions();
    SshTransport* transportForPane(uint32_t paneId);

    // The saved forwards or the profiles changed behind the manager (a profile renamed or deleted): the next
    // snapshot rereads them, and the labels of live sessions follow a renamed profile.
    void markStale();

private:
    void reloadCachesLocked();

    ConnectionDb& db_;
    std::mutex mutex_;
    std::vector<LiveSession> sessions_;
    std::vector<TunnelInstance> instances_;
    int32_t nextInstanceId_ = 1;
    std::vector<PortForward> savedForwards_;
    std::map<int32_t, std::string> labels_;
    // Written without the lock by the save and delete paths, read under it by the snapshot.
    std::atomic<bool> stale_{true};
};

} // namespace ovrin
