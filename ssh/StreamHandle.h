#pragma once

#include "ssh/LineSplitter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace ovrin {

// One streaming command, shared by the transport's network thread and the caller's handle.
struct SshStreamContext {
    explicit SshStreamContext(std::string cmd) : command(std::move(cmd)) {}

    std::string command;
    LIBSSH2_CHANNEL* channel = nullptr;  // network thread only
    LineSplitter splitter;               // network thread only
    std::mutex mutex;                    // guards lines, lastOutputAt, error
    std::deque<std::string> lines;
    std::chrono::steady_clock::time_point lastOutputAt = std::chrono::steady_clock::now();
    std::string error;
    std::atomic<bool> closedByCaller{false};
    std::atomic<bool> finished{false};
};

// The caller's side of a streaming command; any thread. Destroying it asks the transport to end the stream.
class StreamHandle final {
public:
    explicit StreamHandle(std::shared_ptr<SshStreamContext> context) : context_(std::move(context)) {}
    ~StreamHandle() { close(); }
    StreamHandle(const StreamHandle&) = delete;
    StreamHandle& operator=(const StreamHandle&) = delete;

    std::vector<std::string> takeLines();
    bool finished() const { return context_->finished.load(std::memory_order_acquire); }
    bool ended() const { return finished(); }
    bool hasError() const;
    std::string errorText() const;
    // Seen by the network thread on its next pass over open streams (within 250 ms).
    void close() { context_->closedByCaller.store(true, std::memory_order_release); }
    int64_t idleMillis() const;
    int64_t idleMs() const { return idleMillis(); }

private:
    std::shared_ptr<SshStreamContext> context_;
};

} // namespace ovrin
