/*
 * Gives callers access to the context they share with the network thread: lines and errors come
 * out under its mutex, while a close goes in as an atomic flag followed by a wake-up.
 */
#include "ssh/StreamHandle.h"

namespace ovrin {

std::vector<std::string> StreamHandle::takeLines() {
    std::lock_guard lock(context_->mutex);
    std::vector<std::string> out(std::make_move_iterator(context_->lines.begin()),
                                 std::make_move_iterator(context_->lines.end()));
    context_->lines.clear();
    context_->queuedBytes = 0;
    return out;
}

bool StreamHandle::hasError() const {
    std::lock_guard lock(context_->mutex);
    return !context_->error.empty();
}

std::string StreamHandle::errorText() const {
    std::lock_guard lock(context_->mutex);
    return context_->error;
}

// After finishStream has cleared wakeTransport this rings nothing, so closing a finished stream,
// or closing twice, is harmless.
void StreamHandle::close() {
    context_->closedByCaller.store(true, std::memory_order_release);
    std::lock_guard lock(context_->mutex);
    context_->listener = nullptr;
    if (context_->wakeTransport) context_->wakeTransport();
}

void StreamHandle::setListener(std::function<void()> listener) {
    std::lock_guard lock(context_->mutex);
    // The listener runs with this mutex held, here on the calling thread, so it must not call
    // locking methods of the handle.
    context_->listener = std::move(listener);
    // Whatever happened before the listener existed is announced now, so it is never missed.
    if (context_->listener && (!context_->lines.empty() || context_->finished.load())) context_->listener();
}

int64_t StreamHandle::idleMillis() const {
    std::lock_guard lock(context_->mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 context_->lastOutputAt)
        .count();
}

} // namespace ovrin
