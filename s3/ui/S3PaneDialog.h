#pragma once

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Modal.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

// How the object browser builds and registers its dialogs: a modal with a column of content, pushed on the host
// context and remembered in one of the pane's overlay slots until its closing animation ends.
namespace ovrin::s3pane {

struct Dialog {
    std::unique_ptr<lumo::Modal> modal;
    lumo::Box* box = nullptr;
};

inline Dialog makeDialog(float width, float padding, float gap) {
    Dialog d;
    d.modal = lumo::makeModal();
    d.modal->scrim = true;
    auto content = lumo::makeBox();
    content->direction = lumo::Box::Column;
    content->width = width;
    content->setPadding(padding);
    content->gap = gap;
    d.box = content.get();
    d.modal->setContent(std::move(content));
    return d;
}

// Starts the closing animation unless it already runs or ended.
inline void startClosing(lumo::Overlay* overlay) {
    if (overlay && overlay->state != lumo::Overlay::Closing && overlay->state != lumo::Overlay::Closed)
        overlay->state = lumo::Overlay::Closing;
}

// The action, run only while the pane lives: menus and dialogs are layers of the host context and may outlive it
// (a tab closed while its dialog fades out).
inline std::function<void()> guarded(const std::weak_ptr<void>& alive, std::function<void()> action) {
    return [alive, action = std::move(action)] {
        if (!alive.expired() && action) action();
    };
}

// A text provider that gives the empty text once the pane is gone.
inline std::function<std::string()> guardedText(const std::weak_ptr<void>& alive, std::function<std::string()> text) {
    return [alive, text = std::move(text)] { return alive.expired() ? std::string() : text(); };
}

// Pushes the dialog and stores it in slot. Its close callback clears the slot only while the slot still holds this
// dialog (a replaced dialog ends its animation after the newer one was stored) and only while the pane lives: alive
// expires with the pane, the layer may outlive it.
inline lumo::Modal* pushDialog(lumo::Context& context, Dialog dialog, lumo::Overlay*& slot,
                               const std::weak_ptr<void>& alive) {
    lumo::Modal* layer = dialog.modal.get();
    layer->onClose = [&slot, layer, alive] {
        if (!alive.expired() && slot == layer) slot = nullptr;
    };
    context.addLayer(std::move(dialog.modal));
    slot = layer;
    return layer;
}

} // namespace ovrin::s3pane
