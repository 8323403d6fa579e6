#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace ovrin {

// The cancel handle an owner shares with one worker it may abandon. The worker registers what would keep it
// blocked (the SSH layer registers the sockets it connects and handshakes on, with an action that shuts them);
// `cancel` marks the token and runs every registered action, so a worker stuck in connect, poll or a read returns
// at once instead of after its time-out. Actions run under the token's mutex, and `remove` takes the same mutex:
// once a registration is gone its action is not running and never will, so the worker may then close the socket
// without a late shutdown hitting a descriptor that was reused. Actions must be short and must not touch the token.
class CancelToken final {
public:
    // Removes its action when it goes; holds the token so the two may go in either order.
    class Registration final {
    public:
        Registration() = default;
        Registration(std::shared_ptr<CancelToken> token, uint64_t id) : token_(std::move(token)), id_(id) {}
        ~Registration() { reset(); }
        Registration(Registration&& other) noexcept
            : token_(std::move(other.token_)), id_(std::exchange(other.id_, 0)) {}
        Registration& operator=(Registration&& other) noexcept {
            if (this != &other) {
                reset();
                token_ = std::move(other.token_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

        void reset() {
            if (token_ && id_ != 0) token_->remove(id_);
            token_.reset();
            id_ = 0;
        }

    private:
        std::shared_ptr<CancelToken> token_;
        uint64_t id_ = 0;
    };

    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Any thread, any number of times; the actions run once.
    void cancel() {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true)) return;
        for (auto& [id, action] : actions_) action();
        actions_.clear();
    }

    bool cancelled() const { return cancelled_.load(); }

    // Registers `action` for a later cancel. On a token already cancelled the action runs at once and the
    // registration returned is empty: the caller is then as good as cancelled.
    static Registration add(const std::shared_ptr<CancelToken>& token, std::function<void()> action) {
        if (!token) return {};
        std::lock_guard lock(token->mutex_);
        if (token->cancelled_.load()) {
            action();
            return {};
        }
        const uint64_t id = ++token->nextId_;
        token->actions_.emplace(id, std::move(action));
        return Registration(token, id);
    }

private:
    void remove(uint64_t id) {
        std::lock_guard lock(mutex_);
        actions_.erase(id);
    }

    mutable std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
    uint64_t nextId_ = 0;
    std::map<uint64_t, std::function<void()>> actions_;
};

} // namespace ovrin
