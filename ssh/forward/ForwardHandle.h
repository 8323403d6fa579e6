#pragma once

#include "ssh/forward/ForwardContext.h"

#include <memory>

namespace ovrin {

// The owner's hold on a forward. Dropping the handle stops the forward just as stop() does.
class ForwardHandle final {
public:
    explicit ForwardHandle(std::shared_ptr<ForwardContext> context) : context_(std::move(context)) {}
    ~ForwardHandle() { stop(); }
    ForwardHandle(const ForwardHandle&) = delete;
    ForwardHandle& operator=(const ForwardHandle&) = delete;

    // Returns at once; the network thread shuts the forward down on its next pass.
    void stop() {
        if (context_->stopRequested.exchange(true)) return;
        if (auto wakeup = context_->wakeup.lock()) wakeup->notify();
    }
    std::string errorText() const { return context_->errorText(); }

    ForwardStatus status() const { return context_->status.load(); }
    bool finished() const { return context_->finished.load(); }
    int activeConnections() const { return context_->activeConnections.load(); }
    uint64_t bytesToRemote() const { return context_->bytesToRemote.load(); }
    uint64_t bytesFromRemote() const { return context_->bytesFromRemote.load(); }
    const ForwardContext& context() const { return *context_; }

private:
    std::shared_ptr<ForwardContext> context_;
};

} // namespace ovrin
