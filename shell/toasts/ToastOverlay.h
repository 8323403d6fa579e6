#pragma once

#include "shell/PassThroughOverlay.h"

namespace ovrin {

class NotificationToastView;

// The toasts' layer: their column in the bottom-right corner, input outside it passing through to the window.
// While a card counts down it asks for a frame at least every 250 ms, so cards leave on time without input.
class ToastOverlay final : public PassThroughOverlay {
public:
    // The view outlives the overlay.
    explicit ToastOverlay(const NotificationToastView& view);
    ~ToastOverlay() override;

    static constexpr uint64_t kMaxWaitMs = 250;

    lumo::Rect placePanel(const lumo::Rect& viewport, lumo::Size size) override;
    uint64_t frameDueMs() override;

private:
    const NotificationToastView& view_;
};

} // namespace ovrin
