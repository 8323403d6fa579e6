#include "lumo/ViewHost.h"

#include "lumo/Context.h"
#include "lumo/LumoHost.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/PopoverPanel.h"
#include "lumo/text/TextArea.h"
#include "lumo/text/TextField.h"

#include <typeinfo>
#include <vector>

namespace lumo {

namespace {

// Where the keyboard focus was in a scene about to be rebuilt: the child indexes from the layer down to the
// focused widget, its kind and text (so a scene whose rows moved does not hand the focus to a different field),
// and a text widget's caret and selection.
struct FocusMark {
    std::vector<size_t> path;
    const std::type_info* kind = nullptr;
    std::string label;
    std::string text;
    size_t caret = 0, anchor = 0;
    bool hasText = false;
};

TextEditBuffer* editBuffer(Widget* w) {
    if (auto* f = dynamic_cast<TextField*>(w)) return &f->buffer;
    if (auto* a = dynamic_cast<TextArea*>(w)) return &a->buffer;
    return nullptr;
}

bool markFocus(Widget& layer, Widget* focused, FocusMark& mark) {
    if (!focused) return false;
    std::vector<size_t> reversed;
    const Widget* w = focused;
    for (; w && w != &layer; w = w->parent) {
        const Widget* parent = w->parent;
        if (!parent) return false;
        size_t i = 0;
        while (i < parent->children.size() && parent->children[i].get() != w) ++i;
        if (i == parent->children.size()) return false;
        reversed.push_back(i);
    }
    if (w != &layer) return false;
    mark.path.assign(reversed.rbegin(), reversed.rend());
    mark.kind = &typeid(*focused);
    mark.label = focused->text();
    if (TextEditBuffer* b = editBuffer(focused)) {
        mark.hasText = true;
        mark.text = b->text;
        mark.caret = b->caret;
        mark.anchor = b->anchor;
    }
    return true;
}

// The widget at the same place in the new scene, when it is of the same kind, shows the same text and can take
// focus.
Widget* findMarked(Widget& layer, const FocusMark& mark) {
    Widget* w = &layer;
    for (size_t i : mark.path) {
        if (i >= w->children.size()) return nullptr;
        w = w->children[i].get();
    }
    if (!w->focusable || !w->visible || typeid(*w) != *mark.kind || w->text() != mark.label) return nullptr;
    return w;
}

} // namespace

ViewHost::ViewHost(Context& context) : context_(context) {}

ViewHost::~ViewHost() {
    for (auto& e : entries_)
        if (layerAlive(e)) e.overlay->onClose = nullptr;
}

void ViewHost::add(LumoHost& view) {
    view.attachedContext = &context_;
    entries_.push_back(Entry{&view, nullptr, false, 0});
}

void ViewHost::remove(LumoHost& view) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->view != &view) continue;
        if (layerAlive(*it)) hide(*it);
        else if (it->built) forgetLayer(*it);
        view.attachedContext = nullptr;
        entries_.erase(it);
        return;
    }
}

bool ViewHost::layerAlive(const Entry& e) const {
    return e.built && e.overlay && e.generation == context_.layerGeneration();
}

bool ViewHost::anyShown() const {
    for (const auto& e : entries_)
        if (layerAlive(e)) return true;
    return false;
}

bool ViewHost::pending() const {
    for (const auto& e : entries_) {
        const bool shown = layerAlive(e);
        if (e.view->open != shown || (shown && e.view->dirty)) return true;
    }
    return false;
}

void ViewHost::forgetLayer(Entry& e) {
    e.view->hostOverlay = nullptr;
    e.overlay = nullptr;
    e.built = false;
    e.view->onHide();
}

void ViewHost::frame() {
    for (auto& e : entries_) {
        e.view->poll();
        // Every layer was dropped with a new root or a cleared stack: the pointer is stale, never to be read. The
        // view still wants to be shown, so it gets a new layer below.
        if (e.built && !layerAlive(e)) forgetLayer(e);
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
    if (v.popover) layer = std::make_unique<PopoverPanel>(v.popoverAnchorX, v.popoverAnchorY);
    else layer = makeModal();
    v.dirty = false;
    auto scene = v.buildScene();
    scene->width = v.modalWidth;
    scene->height = v.modalHeight;
    scene->flex = 1;
    layer->setContent(std::move(scene));
    Entry* entry = &e;
    // Runs when the user's close (Escape, an outside click) has faded out. A layer the host already let go no
    // longer matches the entry and changes nothing.
    Overlay* self = layer.get();
    layer->onClose = [entry, self] {
        if (entry->overlay != self) return;
        entry->view->open = false;
        entry->view->hostOverlay = nullptr;
        entry->overlay = nullptr;
        entry->built = false;
        entry->view->onHide();
    };
    e.overlay = context_.addLayer(std::move(layer));
    e.generation = context_.layerGeneration();
    v.hostOverlay = e.overlay;
    e.built = true;
    v.onShow();
    v.update();
}

// A rebuilt scene keeps the keyboard focus where it was (a field being typed into when a background result
// arrives stays the one typed into), with the caret and selection when the text is unchanged.
void ViewHost::rebuild(Entry& e) {
    LumoHost& v = *e.view;
    FocusMark mark;
    const bool hadFocus = markFocus(*e.overlay, context_.focused(), mark);
    e.overlay->content = nullptr;
    context_.clearChildren(*e.overlay);
    v.dirty = false;
    auto scene = v.buildScene();
    scene->width = v.modalWidth;
    scene->height = v.modalHeight;
    scene->flex = 1;
    e.overlay->setContent(std::move(scene));
    if (!hadFocus || context_.focused()) return;
    if (Widget* w = findMarked(*e.overlay, mark)) {
        context_.setFocus(w);
        TextEditBuffer* b = editBuffer(w);
        if (b && mark.hasText && b->text == mark.text) b->setSelection(mark.anchor, mark.caret);
    }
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
