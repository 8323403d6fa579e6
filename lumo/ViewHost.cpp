#include "lumo/ViewHost.h"

#include "lumo/Context.h"
#include "lumo/LumoHost.h"
#include "lumo/controls/Modal.h"

namespace lumo {

ViewHost::ViewHost(Context& context, PopoverFactory popover) : context_(context), popover_(std::move(popover)) {}

ViewHost::~ViewHost() {
    for (auto& e : entries_)
        if (isLive(e.overlay)) e.overlay->onClose = nullptr;
}

void ViewHost::add(LumoHost& view) {
    view.attachedContext = &context_;
    entries_.push_back(Entry{&view, nullptr, false});
}

void ViewHost::remove(LumoHost& view) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->view != &view) continue;
        if (it->built) hide(*it);
        view.attachedContext = nullptr;
        entries_.erase(it);
        return;
    }
}

bool ViewHost::isLive(const Overlay* o) const {
    if (!o) return false;
    for (auto& l : context_.layers())
        if (l.get() == o) return true;
    return false;
}

void ViewHost::frame() {
    for (auto& e : entries_) {
        e.view->poll();
        // A layer dropped without closing (clearLayers, setRoot) counts as closed by the user.
        if (e.built && !isLive(e.overlay)) {
            e.view->open = false;
            e.view->hostOverlay = nullptr;
            e.overlay = nullptr;
            e.built = false;
            e.view->onHide();
        }
        if (e.view->open && !e.built) {
            show(e);
        } else if (e.view->open && e.built) {
            if (e.view->dirty) rebuild(e);
            e.overlay->closeOnOutsideClick = e.overlay->closeOnEscape = e.view->canDismiss();
            e.view->update();
        } else if (!e.view->open && e.built) {
            hide(e);
        }
    }
}

void ViewHost::show(Entry& e) {
    LumoHost& v = *e.view;
    std::unique_ptr<Overlay> layer;
    if (v.popover && popover_) layer = popover_(v.popoverAnchorX, v.popoverAnchorY);
    if (!layer) layer = makeModal();
    v.dirty = false;
    auto scene = v.buildScene();
    scene->width = v.modalWidth;
    scene->height = v.modalHeight;
    scene->flex = 1;
    layer->setContent(std::move(scene));
    Entry* entry = &e;
    layer->onClose = [entry] {
        entry->view->open = false;
        entry->view->hostOverlay = nullptr;
        entry->overlay = nullptr;
        entry->built = false;
        entry->view->onHide();
    };
    e.overlay = context_.addLayer(std::move(layer));
    v.hostOverlay = e.overlay;
    e.built = true;
    v.onShow();
    v.update();
}

void ViewHost::rebuild(Entry& e) {
    LumoHost& v = *e.view;
    e.overlay->content = nullptr;
    context_.clearChildren(*e.overlay);
    v.dirty = false;
    auto scene = v.buildScene();
    scene->width = v.modalWidth;
    scene->height = v.modalHeight;
    scene->flex = 1;
    e.overlay->setContent(std::move(scene));
}

void ViewHost::hide(Entry& e) {
    // The layer fades out and the Context removes it; it no longer reports back to this entry.
    e.overlay->onClose = nullptr;
    e.overlay->close();
    e.view->hostOverlay = nullptr;
    e.overlay = nullptr;
    e.built = false;
    e.view->onHide();
}

} // namespace lumo
