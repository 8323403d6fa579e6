#pragma once

#include "app/CancelToken.h"
#include "app/platform/CrashHandler.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ovrin {

// Bounds a connect: past the deadline it cancels the token, which shuts the chain's socket, so the connect throws
// instead of waiting on a server that accepted the TCP connection and never speaks. Its thread is joined when the
// object goes, that is when the connect is over.
class ConnectDeadline final {
public:
    ConnectDeadline(std::shared_ptr<CancelToken> token, int timeoutMs)
        : token_(std::move(token)), thread_(startGuardedThread([this, timeoutMs] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; })) {
                  fired_ = true;
                  token_->cancel();
              }
          })) {}
    ~ConnectDeadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    ConnectDeadline(const ConnectDeadline&) = delete;
    ConnectDeadline& operator=(const ConnectDeadline&) = delete;

    // Whether the deadline passed and cancelled the token.
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    std::shared_ptr<CancelToken> token_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool fired_ = false;
    std::thread thread_;  // last: it reads the members above
};

} // namespace ovrin
