#include "ssh/StreamHandle.h"

namespace ovrin {

std::vector<std::string> StreamHandle::takeLines() {
    std::lock_guard lock(context_->mutex);
    std::vector<std::string> out(std::make_move_iterator(context_->lines.begin()),
                                 std::make_move_iterator(context_->lines.end()));
    context_->lines.clear();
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

int64_t StreamHandle::idleMillis() const {
    std::lock_guard lock(context_->mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 context_->lastOutputAt)
        .count();
}

} // namespace ovrin
