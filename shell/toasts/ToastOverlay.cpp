/*
 * Places the toast column and brings the overlay's next frame forward for cards that count down.
 */
#include "shell/toasts/ToastOverlay.h"

#include "lumo/Context.h"
#include "shell/toasts/NotificationToastView.h"

#include <algorithm>

namespace ovrin {

ToastOverlay::ToastOverlay(const NotificationToastView& view) : view_(view) {}

ToastOverlay::~ToastOverlay() = default;

lumo::Rect ToastOverlay::placePanel(const lumo::Rect& v, lumo::Size s) {
    const float x = v.x + v.w - s.w - 16;
    // A column too tall for the viewport keeps its top 8 below the edge and runs past the bottom.
    const float y = std::max(v.y + 8, v.y + v.h - s.h - 32);
    return lumo::Rect{x, y, s.w, s.h};
}

uint64_t ToastOverlay::frameDueMs() {
    const uint64_t due = PassThroughOverlay::frameDueMs();
    const int64_t untilExpiry = view_.msUntilNextExpiry();
    if (untilExpiry < 0) return due;
    // With 5000 ms left the wait is 250; with 40 left it is 40.
    const uint64_t wait = std::min<uint64_t>(static_cast<uint64_t>(untilExpiry), kMaxWaitMs);
    return std::min(due, lumo::Context::now() + wait);
}

} // namespace ovrin
