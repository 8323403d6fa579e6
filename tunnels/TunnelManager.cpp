/*
 * Starts, tracks and stops port forwards on live SSH sessions, and merges them with the saved
 * forwards into one snapshot. onSessionConnected must have recorded a pane before startTunnel can
 * find its transport; onSessionClosed removes the record and the pane's forwards. A started
 * forward becomes an instance whose live numbers tick copies from its handle, so a snapshot is as
 * fresh as the last tick. Sessions, instances and caches share one mutex that is not recursive: a
 * method holding it must not call another that takes it.
 */
#include "tunnels/TunnelManager.h"

#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionProfile.h"
#include "ssh/SshTransport.h"
#include "ssh/forward/ForwardHandle.h"
#include "ssh/forward/ForwardSocket.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace ovrin {

namespace {

std::string profileLabel(const ConnectionProfile& profile) {
    return profile.name.empty() ? profile.hostname : profile.name;
}

bool inPortRange(int port) { return port >= 1 && port <= 65535; }

// The first rule the forward breaks before any session is consulted, or "".
std::string validateForward(const PortForward& f) {
    // A remote forward listens on the server and connects to a target on this side, so localPort
    // holds the server's listen port while remoteHost and remotePort hold the local target. The
    // wording is swapped to match: a Remote forward with localPort 0 gets the "Remote listen port"
    // sentence.
    const bool remote = f.type == PortForwardType::Remote;
    const bool dynamic = f.type == PortForwardType::Dynamic;
    if (!inPortRange(f.localPort))
        return remote ? "Remote listen port must be between 1 and 65535." : "Local port must be between 1 and 65535.";
    // A SOCKS client names its target in each request, so the remote host and port of a dynamic
    // forward are not looked at.
    if (dynamic) return {};
    if (f.remoteHost.empty()) return remote ? "Local forward host is required." : "Remote host is required.";
    if (!inPortRange(f.remotePort))
        return remote ? "Local forward port must be between 1 and 65535." : "Remote port must be between 1 and 65535.";
    return {};
}

// Yields the numbers of TunnelInstance::state; a status without a case of its own becomes 0.
int32_t stateFromStatus(ForwardStatus status) {
    switch (status) {
    case ForwardStatus::Requested: return 1;
    case ForwardStatus::Listening: return 2;
    case ForwardStatus::Failed: return 3;
    default: return 0;
    }
}

// The forward is passed apart from the instance because a paired row shows the saved definition:
// after an edit it carries the new settings next to the counters of a forward started with the old
// ones.
TunnelRow rowFor(const PortForward& forward, const TunnelInstance* instance) {
    TunnelRow row;
    row.forward = forward;
    if (instance == nullptr) return row;
    row.instanceId = instance->instanceId;
    row.hasInstance = true;
    row.state = instance->state;
    row.bytesOut = instance->bytesOut;
    row.bytesIn = instance->bytesIn;
    row.connections = instance->connections;
    row.error = instance->error;
    row.uptimeSeconds = instance->uptimeSeconds;
    return row;
}

} // namespace

TunnelManager::TunnelManager(ConnectionDb& db) : db_(db) {}

TunnelManager::~TunnelManager() = default;

int32_t TunnelManager::saveForward(const PortForward& forward) {
    int32_t id = forward.id;
    if (id != 0)
        db_.updatePortForward(forward);
    else
        id = db_.createPortForward(forward);
    // Reached only when the write did not throw, so a failed save leaves the cached list in use.
    // The reread itself waits for the next snapshot.
    stale_.store(true);
    return id;
}

// An instance holds its own copy of the forward, so one still running after this shows up in the
// snapshot as an extra row that no saved forward claims.
void TunnelManager::deleteForward(int32_t forwardId) {
    db_.deletePortForward(forwardId);
    stale_.store(true);
}

void TunnelManager::markStale() { stale_.store(true); }

void TunnelManager::onSessionConnected(uint32_t paneId, int32_t connectionId, SshTransport* transport,
                                       const ConnectionProfile& profile) {
    std::vector<PortForward> autoStart;
    // Declared outside the locked block so that the handles are destroyed after the mutex is
    // released, on the early returns as well. Dropping a last reference stops a forward, and that
    // work should not hold up other callers.
    std::vector<std::shared_ptr<ForwardHandle>> dropped;  // released after the lock
    {
        std::lock_guard lock(mutex_);
        for (auto it = instances_.begin(); it != instances_.end();) {
            if (it->paneId == paneId) {
                dropped.push_back(std::move(it->handle));
                it = instances_.erase(it);
            } else {
                ++it;
            }
        }
        LiveSession record{paneId, connectionId, transport, profileLabel(profile), profile.hostname};
        auto existing = std::find_if(sessions_.begin(), sessions_.end(),
                                     [&](const LiveSession& s) { return s.paneId == paneId; });
        // Overwriting in place keeps the pane's position in the snapshot, which lists live groups
        // in the order of this vector.
        if (existing != sessions_.end())
            *existing = std::move(record);
        else
            sessions_.push_back(std::move(record));

        if (connectionId <= 0) {
            spdlog::debug("TunnelManager: pane {} is a quick-connect session — skipping auto-start lookup", paneId);
            return;
        }
        std::vector<PortForward> saved;
        try {
            saved = db_.portForwardsFor(connectionId);
        } catch (const std::exception& e) {
            // The session hook must not throw into the tab manager: the session simply starts nothing.
            spdlog::warn("TunnelManager: could not read the saved tunnels of connection {}: {}", connectionId,
                         escapeForLog(e.what()));
            return;
        }
        for (const auto& f : saved)
            if (f.autoStart) autoStart.push_back(f);
        spdlog::info("TunnelManager: pane {} connection {} has {} saved tunnel(s), {} auto-start", paneId,
                     connectionId, saved.size(), autoStart.size());
    }
    // Runs after the locked block because startTunnel takes the same mutex and would deadlock
    // inside it. One forward that is refused is logged and the loop goes on to the next.
    for (const auto& f : autoStart) {
        const std::string message = startTunnel(paneId, f);
        if (!message.empty()) spdlog::warn("TunnelManager: auto-start of tunnel {} failed: {}", f.id,
                                           escapeForLog(message));
    }
}

// Session records hold the transport as a plain pointer, so this has to run before the transport
// is destroyed; afterwards no lookup here returns it.
void TunnelManager::onSessionClosed(uint32_t paneId) {
    std::lock_guard lock(mutex_);
    std::erase_if(instances_, [&](const TunnelInstance& i) { return i.paneId == paneId; });
    std::erase_if(sessions_, [&](const LiveSession& s) { return s.paneId == paneId; });
}

std::string TunnelManager::startTunnel(uint32_t paneId, const PortForward& forward) {
    std::lock_guard lock(mutex_);
    // Comes first because the casts to uint16_t below rely on it: an unchecked 65536 would wrap to
    // 0.
    if (std::string invalid = validateForward(forward); !invalid.empty()) return invalid;

    auto session = std::find_if(sessions_.begin(), sessions_.end(),
                                [&](const LiveSession& s) { return s.paneId == paneId; });
    if (session == sessions_.end() || session->transport == nullptr) return "That connection is not active.";
    SshTransport& transport = *session->transport;

    const auto port = static_cast<uint16_t>(forward.localPort);
    std::shared_ptr<ForwardHandle> handle;
    switch (forward.type) {
    case PortForwardType::Remote:
        handle = transport.openRemoteForward(forward.localHost, port, forward.remoteHost,
                                             static_cast<uint16_t>(forward.remotePort));
        spdlog::info("TunnelManager: started remote forward {}:{} -> {}:{} on pane {}", escapeForLog(forward.localHost),
                     forward.localPort, escapeForLog(forward.remoteHost), forward.remotePort, paneId);
        break;
    case PortForwardType::Local:
    case PortForwardType::Dynamic: {
        // Only listeners on this machine are compared, since a remote forward binds its port on
        // the server. The check precedes the port probe because the pane's own listener also
        // occupies the port, and the user would be told that another process has it.
        for (const auto& i : instances_) {
            if (i.paneId == paneId && i.forward.type != PortForwardType::Remote &&
                i.forward.localPort == forward.localPort && i.forward.localHost == forward.localHost)
                return "A tunnel on local port " + std::to_string(forward.localPort) + " is already running.";
        }
        if (!isLocalPortFree(forward.localHost, port))
            return "Port " + std::to_string(forward.localPort) +
                   " is already in use by another process. Choose a different local port.";
        if (forward.type == PortForwardType::Dynamic) {
            handle = transport.openDynamicForward(forward.localHost, port);
            spdlog::info("TunnelManager: started dynamic (SOCKS5) forward on {}:{} on pane {}",
                         escapeForLog(forward.localHost), forward.localPort, paneId);
        } else {
            handle = transport.openLocalForward(forward.localHost, port, forward.remoteHost,
                                                static_cast<uint16_t>(forward.remotePort));
            spdlog::info("TunnelManager: started local forward {}:{} -> {}:{} on pane {}",
                         escapeForLog(forward.localHost), forward.localPort, escapeForLog(forward.remoteHost),
                         forward.remotePort, paneId);
        }
        break;
    }
    }

    // Nothing is recorded until this point, so each refusal above leaves the instance list as it
    // was.
    TunnelInstance instance;
    instance.instanceId = nextInstanceId_++;
    instance.forward = forward;
    instance.paneId = paneId;
    instance.handle = std::move(handle);
    // Starting is assumed until the first tick reads the real status. Success from startTunnel
    // therefore means that the forward was requested, not that it is listening; a later failure
    // appears in the instance's state and error.
    instance.state = 1;
    instance.startedAt = std::chrono::steady_clock::now();
    instances_.push_back(std::move(instance));
    return {};
}

void TunnelManager::stopTunnel(int32_t instanceId) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(instances_.begin(), instances_.end(),
                           [&](const TunnelInstance& i) { return i.instanceId == instanceId; });
    if (it == instances_.end()) return;
    // The instance stays in the list because stopping completes later; tick removes it once the
    // handle's context reports finished.
    if (it->handle) it->handle->stop();
    it->stopRequested = true;
    spdlog::info("TunnelManager: stop requested for tunnel instance {}", instanceId);
}

void TunnelManager::tick() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // The predicate does two jobs: it refreshes each instance it visits and returns true for those
    // to drop. An instance without a handle has nothing to read and goes at once.
    std::erase_if(instances_, [&](TunnelInstance& i) {
        if (!i.handle) return true;
        const ForwardContext& ctx = i.handle->context();
        const ForwardStatus status = ctx.status.load(std::memory_order_relaxed);
        i.state = stateFromStatus(status);
        i.bytesOut = ctx.bytesToRemote.load(std::memory_order_relaxed);
        i.bytesIn = ctx.bytesFromRemote.load(std::memory_order_relaxed);
        i.connections = ctx.activeConnections.load(std::memory_order_relaxed);
        i.error = i.handle->errorText();
        i.uptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(now - i.startedAt).count();
        if (!ctx.finished.load(std::memory_order_acquire)) return false;
        // A forward that failed by itself is kept so that its error stays visible. Calling
        // stopTunnel on it sets stopRequested, and the next tick then removes it; a forward that
        // ended in another status goes straight away.
        if (status != ForwardStatus::Failed || i.stopRequested) return true;
        i.state = 3;
        return false;
    });
}

void TunnelManager::reloadCachesLocked() {
    // Cleared first: a database that fails is reported once, not on every frame that asks for the snapshot.
    stale_.store(false);
    try {
        // If this read throws, the assignment does not happen and the previous list and labels
        // stay in use.
        savedForwards_ = db_.allPortForwards();
        labels_.clear();
        std::set<int32_t> looked;
        for (const auto& f : savedForwards_) {
            // One profile lookup per connection: forwards of connections 4, 4 and 7 cause two
            // reads. A connection without a profile gets no label, and the snapshot falls back to
            // "Connection 7".
            if (!looked.insert(f.connectionId).second) continue;
            if (auto profile = db_.getProfile(f.connectionId)) labels_[f.connectionId] = profileLabel(*profile);
        }
        // A live session's label follows its profile when that was renamed; a deleted profile leaves it as it was.
        for (auto& s : sessions_) {
            if (s.connectionId <= 0) continue;
            if (auto profile = db_.getProfile(s.connectionId)) s.label = profileLabel(*profile);
        }
    } catch (const std::exception& e) {
        spdlog::warn("TunnelManager: could not read the saved tunnels: {}", escapeForLog(e.what()));
    }
}

std::vector<TunnelGroup> TunnelManager::instances() {
    std::lock_guard lock(mutex_);
    if (stale_.load()) reloadCachesLocked();

    // Marks the instances that already have a row, so that none is listed twice.
    std::vector<bool> paired(instances_.size(), false);
    std::set<int32_t> seen;
    std::vector<TunnelGroup> groups;
    for (const auto& s : sessions_) {
        TunnelGroup group{s.paneId, s.connectionId, s.label, s.host, true, {}};
        seen.insert(s.connectionId);
        if (s.connectionId >= 1) {
            for (const auto& f : savedForwards_) {
                if (f.connectionId != s.connectionId) continue;
                const TunnelInstance* match = nullptr;
                for (size_t k = 0; k < instances_.size(); ++k) {
                    // The pane is compared as well as the id because two panes can share a
                    // connection. With forward 9 started only in pane 2, pane 1 shows it without
                    // an instance and pane 2 shows it with one.
                    if (!paired[k] && instances_[k].paneId == s.paneId && instances_[k].forward.id == f.id) {
                        paired[k] = true;
                        match = &instances_[k];
                        break;
                    }
                }
                group.rows.push_back(rowFor(f, match));
            }
        }
        // What is left for this pane has no saved row to sit in: a forward started without saving,
        // one whose saved row was deleted, or a second start of the same saved forward.
        for (size_t k = 0; k < instances_.size(); ++k) {
            if (paired[k] || instances_[k].paneId != s.paneId) continue;
            paired[k] = true;
            group.rows.push_back(rowFor(instances_[k].forward, &instances_[k]));
        }
        groups.push_back(std::move(group));
    }
    // Connections without a live session follow, in the order of their first saved forward. The
    // inner loop gathers all rows of a connection at once, so forwards of 4, 7, 4 give group 4
    // with two rows, then group 7.
    for (const auto& f : savedForwards_) {
        if (seen.contains(f.connectionId)) continue;
        seen.insert(f.connectionId);
        TunnelGroup group;
        group.connectionId = f.connectionId;
        auto label = labels_.find(f.connectionId);
        group.label = label != labels_.end() ? label->second : "Connection " + std::to_string(f.connectionId);
        for (const auto& g : savedForwards_)
            if (g.connectionId == f.connectionId) group.rows.push_back(rowFor(g, nullptr));
        groups.push_back(std::move(group));
    }
    return groups;
}

bool TunnelManager::hasActiveSessions() {
    std::lock_guard lock(mutex_);
    return !sessions_.empty();
}

// The pointer stays owned by the session, so callers should ask again rather than keep it past the
// pane's close.
SshTransport* TunnelManager::transportForPane(uint32_t paneId) {
    std::lock_guard lock(mutex_);
    for (const auto& s : sessions_)
        if (s.paneId == paneId) return s.transport;
    return nullptr;
}

} // namespace ovrin
