#pragma once

#include "ssh/LineSplitter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace ovrin {

// One streaming command, shared by the transport's network thread and the caller's handle.
struct SshStreamContext {
    explicit SshStreamContext(std::string cmd) : command(std::move(cmd)) {}

    // What waits for the caller at most: past either bound the oldest lines go first, so a command that floods
    // while its caller is slow to take costs a bounded amount of memory.
    static constexpr size_t kMaxQueuedLines = 10'000;
    static constexpr size_t kMaxQueuedBytes = 8 * 1024 * 1024;

    // Under `mutex`.
    void queueLine(std::string line) {
        queuedBytes += line.size();
        lines.push_back(std::move(line));
        while (lines.size() > 1 && (lines.size() > kMaxQueuedLines || queuedBytes > kMaxQueuedBytes)) {
            queuedBytes -= lines.front().size();
            lines.pop_front();
        }
    }

    std::string command;
    LIBSSH2_CHANNEL* channel = nullptr;  // network thread only
    LineSplitter splitter;               // network thread only
    std::mutex mutex;                    // guards lines, lastOutputAt, error, listener, wakeTransport
    std::deque<std::string> lines;
    size_t queuedBytes = 0;  // of `lines`
    std::chrono::steady_clock::time_point lastOutputAt = std::chrono::steady_clock::now();
    std::string error;
    // Rung by the network thread, under `mutex`, after it stored lines or ended the stream.
    std::function<void()> listener;
    // Set by the transport while it serves the stream: rouses its network thread (which otherwise sleeps on the
    // socket) so a close is seen at once.
    std::function<void()> wakeTransport;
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
    // Wakes the transport's network thread, which ends the stream on that pass.
    void close();
    // Called on the transport's network thread after new lines arrived or the stream ended; must only ring (a
    // condition variable, a pipe). Once setListener returns the previous listener is no longer running and never
    // will be again. close() drops it.
    void setListener(std::function<void()> listener);
    int64_t idleMillis() const;
    int64_t idleMs() const { return idleMillis(); }

private:
    std::shared_ptr<SshStreamContext> context_;
};

} // namespace ovrin
