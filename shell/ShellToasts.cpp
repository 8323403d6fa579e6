// The shell's toasts: the toast view's cards in a pass-through layer at the window's bottom-right corner, opened
// while cards exist and rebuilt only when the view reports a change.
#include "shell/AppShell.h"

#include "lumo/Context.h"
#include "shell/toasts/NotificationToastView.h"
#include "shell/toasts/ToastOverlay.h"

#include <algorithm>

namespace ovrin {

void AppShell::toastsPreFrame() {
    if (!toastView_) return;
    // The layer may be gone without the shell closing it: a sidebar switch or a new scene clears every layer.
    if (toastOverlay_) {
        const auto& layers = context_.layers();
        const bool live = std::any_of(layers.begin(), layers.end(), [this](const auto& l) {
            return l.get() == toastOverlay_;
        });
        if (!live || toastOverlay_->state == lumo::Overlay::Closing || toastOverlay_->isClosed())
            toastOverlay_ = nullptr;
    }
    if (!toastView_->pullNotifications(theme_)) {
        if (toastOverlay_) toastOverlay_->close();
        toastOverlay_ = nullptr;
        return;
    }
    if (!toastOverlay_) {
        auto overlay = std::make_unique<ToastOverlay>(*toastView_);
        overlay->setContent(toastView_->buildScene());
        toastView_->changed = false;
        toastOverlay_ = static_cast<ToastOverlay*>(context_.addLayer(std::move(overlay)));
        return;
    }
    if (!toastView_->changed) return;
    toastView_->changed = false;
    context_.clearChildren(*toastOverlay_);
    toastOverlay_->setContent(toastView_->buildScene());
}

} // namespace ovrin
