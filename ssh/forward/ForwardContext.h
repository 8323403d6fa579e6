#pragma once

#include "ssh/WakeupPipe.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace ovrin {

enum class ForwardKind : uint8_t { Local = 0, Remote = 1, Dynamic = 2 };

enum class ForwardStatus : uint32_t { Requested = 0, Listening = 1, Failed = 2, Stopped = 3 };

// A running port forward as its owner sees it. The address fields are written once, before the context is
// shared; the network thread writes the rest and the owner reads it.
struct ForwardContext {
    std::string listenHost;
    uint16_t listenPort = 0;
    std::string targetHost;
    uint16_t targetPort = 0;

    std::atomic<uint64_t> bytesToRemote{0};
    std::atomic<uint64_t> bytesFromRemote{0};
    std::atomic<int32_t> activeConnections{0};
    std::atomic<ForwardStatus> status{ForwardStatus::Requested};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> finished{false};

    // The network thread's doorbell, so a stop is served at once rather than at its next pass. Weak: the handle
    // may outlive the transport.
    std::weak_ptr<WakeupPipe> wakeup;

    std::mutex mutex;  // guards error
    std::string error;

    void setError(std::string text) {
        std::lock_guard lock(mutex);
        error = std::move(text);
    }
    std::string errorText() {
        std::lock_guard lock(mutex);
        return error;
    }
    // A failed start: the text for the user and the Failed status.
    void fail(std::string text) {
        setError(std::move(text));
        status.store(ForwardStatus::Failed);
    }
};

} // namespace ovrin
