#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace ovrin {

class SshTransport;

// A pane lends its SSH transport to the plug-ins running on it through one lease. A caller holds the lease while
// it queues a command (`Use`), never while it waits for the answer; the pane's deactivation revokes the lease,
// which waits only for callers in the middle of queuing, so the pane may free the transport as soon as `revoke`
// returns. Waiting callers see `revoked` and give up.
class TransportLease final {
public:
    explicit TransportLease(SshTransport* transport) : transport_(transport) {}
    TransportLease(const TransportLease&) = delete;
    TransportLease& operator=(const TransportLease&) = delete;

    // Any thread. After it returns no caller uses the transport again.
    void revoke() {
        std::unique_lock lock(mutex_);
        transport_ = nullptr;
        revoked_.store(true, std::memory_order_release);
    }
    bool revoked() const { return revoked_.load(std::memory_order_acquire); }

    // The transport while the lease is held: null when revoked or never given.
    class Use final {
    public:
        explicit Use(TransportLease& lease) : lock_(lease.mutex_), transport_(lease.transport_) {}
        SshTransport* transport() const { return transport_; }

    private:
        std::shared_lock<std::shared_mutex> lock_;
        SshTransport* transport_;
    };

private:
    std::shared_mutex mutex_;
    SshTransport* transport_;
    std::atomic<bool> revoked_{false};
};

} // namespace ovrin
