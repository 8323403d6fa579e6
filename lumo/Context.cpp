#include "lumo/Context.h"

#include "lumo/Renderer.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/DefaultButton.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Tooltip.h"

#include <algorithm>

namespace lumo {

namespace {
thread_local Context* tCurrent = nullptr;

constexpr uint64_t kTooltipDelayMs = 500;

struct CurrentScope {
    explicit CurrentScope(Context* c) : previous(tCurrent) { tCurrent = c; }
    ~CurrentScope() { tCurrent = previous; }
    Context* previous;
};
} // namespace

struct BusyScope {
    explicit BusyScope(Context& c) : ctx(c) { ++ctx.busy_; }
    ~BusyScope() {
        if (--ctx.busy_ > 0) return;
        // Destructors may retire more widgets (a layer's close hook replacing the root): drain until empty.
        while (!ctx.retired_.empty()) {
            auto batch = std::move(ctx.retired_);
            ctx.retired_.clear();
            batch.clear();
        }
    }
    Context& ctx;
};

Context::Context() : theme(Theme::makeDefault()), frameTheme_(Theme::makeDefault()) {}

Context::~Context() {
    for (auto& l : layers_) l.reset();
    layers_.clear();
    root_.reset();
}

Context* Context::current() { return tCurrent; }

uint64_t Context::now() { return tCurrent ? tCurrent->nowMs_ : 0; }

void Context::runAt(uint64_t atMs, const std::function<void()>& work) {
    BusyScope busy(*this);
    CurrentScope scope(this);
    nowMs_ = atMs;
    work();
}

void Context::setTime(uint64_t ms) {
    hostClock_ = true;
    timeMs_ = ms;
}

void Context::setRoot(std::unique_ptr<Widget> w) {
    clearLayers();
    // The old widgets are about to go: drop the pointers without focus callbacks.
    focused_ = captured_ = hovered_ = tooltipOwner_ = nullptr;
    tooltipSinceMs_ = 0;
    retire(std::move(root_));
    root_ = std::move(w);
}

void Context::retire(std::unique_ptr<Widget> w) {
    if (!w) return;
    if (busy_ > 0) retired_.push_back(std::move(w));
}

Overlay* Context::addLayer(std::unique_ptr<Overlay> layer) {
    layers_.push_back(std::move(layer));
    return layers_.back().get();
}

void Context::forgetInside(Widget* w, bool notifyFocus) {
    if (focusBehindModal_ && focusBehindModal_->isInside(w)) focusBehindModal_ = nullptr;
    if (focused_ && focused_->isInside(w)) {
        Widget* f = focused_;
        focused_ = nullptr;
        f->focused = false;
        if (notifyFocus) f->onFocusChanged(false);
    }
    if (captured_ && captured_->isInside(w)) {
        captured_->pressed = false;
        captured_ = nullptr;
    }
    if (hovered_ && hovered_->isInside(w)) {
        hovered_->hovered = false;
        hovered_ = nullptr;
    }
}

void Context::clearLayers() {
    // Moved out first: a focus callback that adds a layer must not touch the vector being cleared.
    auto layers = std::move(layers_);
    layers_.clear();
    ++layerGeneration_;
    for (auto& l : layers) {
        forgetInside(l.get(), true);
        if (tooltip_ == l.get()) tooltip_ = nullptr;
    }
    for (auto& l : layers) retire(std::move(l));
}

void Context::setFocus(Widget* w) {
    focusByKeyboard_ = false;
    if (w == focused_) return;
    if (Widget* old = focused_) {
        old->focused = false;
        focused_ = nullptr;
        old->onFocusChanged(false);
    }
    focused_ = w;
    if (w) {
        w->focused = true;
        w->onFocusChanged(true);
    }
}

Overlay* Context::topLayer() const {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if ((*it)->capturesInput && (*it)->takesInput()) return it->get();
    return nullptr;
}

Overlay* Context::modalLayer() const {
    Overlay* top = topLayer();
    return top && !top->passThrough ? top : nullptr;
}

void Context::keepFocusInModal() {
    Overlay* modal = modalLayer();
    if (!modal) {
        // The dialog that took the keyboard is gone: it goes back to where it was, unless something in the window
        // has taken it since.
        Widget* behind = focusBehindModal_;
        focusBehindModal_ = nullptr;
        if (behind && (!focused_ || !root_ || !focused_->isInside(root_.get()))) setFocus(behind);
        return;
    }
    if (focused_ && focused_->isInside(modal)) return;
    Widget* first = openingFocus(*modal);
    if (!first) {
        std::vector<Widget*> list;
        modal->collectFocusable(list);
        first = list.empty() ? nullptr : list.front();
    }
    focusOnTopLayer(first);
}

void Context::focusOnTopLayer(Widget* w) {
    if (!focusBehindModal_ && focused_ && root_ && focused_->isInside(root_.get())) focusBehindModal_ = focused_;
    setFocus(w);
}

void Context::focusOpenedDialog() {
    Overlay* modal = modalLayer();
    if (!modal || !modal->focusOnOpen || modal->focusPlaced) return;
    modal->focusPlaced = true;
    if (focused_ && focused_->isInside(modal)) return;
    // What the user types next belongs to the dialog that just came up: its first field has the keyboard (and the
    // window's text input is on for it) before the first key, so no letter goes astray.
    if (Widget* first = openingFocus(*modal)) focusOnTopLayer(first);
}


void Context::moveFocus(int dir) {
    Widget* scope = topLayer();
    if (!scope) scope = root_.get();
    if (!scope) return;
    std::vector<Widget*> list;
    scope->collectFocusable(list);
    if (list.empty()) return;
    const int n = static_cast<int>(list.size());
    int next = dir > 0 ? 0 : n - 1;
    for (int i = 0; i < n; ++i)
        if (list[i] == focused_) next = (n + (i + dir) % n) % n;
    if (list[next] != focused_) setFocus(list[next]);
    focusByKeyboard_ = true;
}

void Context::closeTooltip() {
    if (tooltip_) tooltip_->close();
    tooltip_ = nullptr;
}

void Context::forgetWidget(Widget* w) {
    if (!w) return;
    forgetInside(w, true);
    if (tooltipOwner_ && tooltipOwner_->isInside(w)) {
        tooltipOwner_ = nullptr;
        closeTooltip();
    }
}

void Context::clearChildren(Widget& w) {
    auto children = std::move(w.children);
    w.children.clear();
    for (auto& c : children) {
        forgetWidget(c.get());
        retire(std::move(c));
    }
}

Widget* Context::inputRootAt(float x, float y) const {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        Overlay* l = it->get();
        if (!l->capturesInput || !l->takesInput() || l->letsInputThrough(x, y)) continue;
        return l;
    }
    return root_.get();
}

Widget* Context::hitAt(float x, float y) const {
    Widget* inputRoot = inputRootAt(x, y);
    if (inputRoot && inputRoot != root_.get()) return static_cast<Overlay*>(inputRoot)->hitTestAt(x, y);
    return Widget::hitTest(inputRoot, x, y);
}

void Context::updateHover(float x, float y) {
    Widget* hit = hitAt(x, y);
    if (hit == hovered_) return;
    if (hovered_) hovered_->hovered = false;
    hovered_ = hit;
    if (hovered_) hovered_->hovered = true;
}

void Context::updateTooltip() {
    std::string text = hovered_ ? hovered_->tooltipAt(mouseX_, mouseY_) : std::string();
    // Moving to another item of the same widget (the next tab of a strip) starts the delay again.
    if (hovered_ != tooltipOwner_ || text != tooltipText_) {
        tooltipOwner_ = hovered_;
        tooltipText_ = text;
        tooltipSinceMs_ = timeMs_;
        closeTooltip();
    }
    if (text.empty()) {
        closeTooltip();
        return;
    }
    if (tooltip_) return;
    if (timeMs_ - tooltipSinceMs_ >= kTooltipDelayMs) {
        const bool ofTheWidget = text == hovered_->tooltip;
        auto tip = std::make_unique<Tooltip>(std::move(text), 0.0f);
        tip->anchorX = ofTheWidget ? hovered_->bounds.x : std::max(hovered_->bounds.x, mouseX_ - 12);
        tip->anchorY = hovered_->bounds.y;
        tooltip_ = tip.get();
        addLayer(std::move(tip));
    }
}

void Context::frame(Renderer& r, float dt, float mouseX, float mouseY) {
    mouseX_ = mouseX;
    mouseY_ = mouseY;
    if (!hostClock_) timeMs_ += static_cast<uint64_t>(std::max(dt, 0.0f) * 1000.0f + 0.5f);
    if (!root_) return;
    BusyScope busy(*this);
    CurrentScope scope(this);
    nowMs_ = timeMs_;
    layerRemoved_ = false;
    frameTheme_ = theme;
    int w = 0, h = 0;
    r.logicalSize(&w, &h);
    const Rect viewport{0, 0, static_cast<float>(w), static_cast<float>(h)};

    int toasts = 0;
    for (auto& l : layers_)
        if (l->stacksAsToast() && !l->isClosed()) ++toasts;
    for (auto& l : layers_)
        if (l->stacksAsToast() && !l->isClosed()) l->stackIndex = --toasts;

    // Layers added by handlers during this frame join from the next frame: iterate over a fixed count.
    const size_t count = layers_.size();
    root_->layout(r, viewport);
    for (size_t i = 0; i < count; ++i) layers_[i]->layout(r, viewport);

    focusOpenedDialog();
    if (captured_) captured_->onMouseDrag(mouseX, mouseY);
    else updateHover(mouseX, mouseY);
    updateTooltip();

    if (root_) root_->update(dt);
    for (size_t i = 0; i < count && i < layers_.size(); ++i) layers_[i]->update(dt);
    if (root_) root_->paintTree(r, frameTheme_);
    for (size_t i = 0; i < count && i < layers_.size(); ++i) layers_[i]->paintTree(r, frameTheme_);
    removeClosedLayers();
}

void Context::removeClosedLayers() {
    for (size_t i = 0; i < layers_.size();) {
        Overlay* l = layers_[i].get();
        if (!l->isClosed()) {
            ++i;
            continue;
        }
        forgetInside(l, true);
        if (tooltip_ == l) tooltip_ = nullptr;
        if (tooltipOwner_ && tooltipOwner_->isInside(l)) {
            tooltipOwner_ = nullptr;
            tooltipSinceMs_ = 0;
        }
        // Detach before destroying, so a destructor that adds a layer leaves the vector consistent.
        std::unique_ptr<Overlay> doomed = std::move(layers_[i]);
        layers_.erase(layers_.begin() + static_cast<long>(i));
        doomed.reset();
        layerRemoved_ = true;
    }
    if (focusBehindModal_ && !modalLayer()) keepFocusInModal();
}

void Context::handleEvent(const InputEvent& e) {
    if (!root_) return;
    BusyScope busy(*this);
    CurrentScope scope(this);
    nowMs_ = e.timeMs ? e.timeMs : timeMs_;
    // Tab moves the focus itself, inside the dialog.
    const bool keyboard = (e.type == InputEvent::KeyPress && e.key != KeyTab) || e.type == InputEvent::TextInput ||
                          e.type == InputEvent::TextEditing;
    if (keyboard) keepFocusInModal();
    switch (e.type) {
    case InputEvent::Move:
        if (captured_) captured_->onMouseDrag(e.x, e.y);
        else updateHover(e.x, e.y);
        break;
    case InputEvent::ButtonDown: press(e); break;
    case InputEvent::ButtonUp: release(e); break;
    case InputEvent::Wheel:
        for (Widget* w = hitAt(e.x, e.y); w; w = w->parent)
            if (w->onWheel(0, e.dy)) break;
        break;
    case InputEvent::KeyPress: keyPress(e); break;
    case InputEvent::TextInput:
        if (focused_ && e.text) focused_->onTextInput(e.text);
        break;
    case InputEvent::TextEditing:
        if (focused_) focused_->onTextEditing(e.text ? e.text : "");
        break;
    default: break;
    }
}

void Context::press(const InputEvent& e) {
    Widget* inputRoot = inputRootAt(e.x, e.y);
    if (inputRoot != root_.get()) {
        // A press outside the panel of the layer that holds the input goes nowhere else.
        auto* layer = static_cast<Overlay*>(inputRoot);
        const Rect& p = layer->panel;
        if (!(e.x >= p.x && e.y >= p.y && e.x <= p.right() && e.y <= p.bottom())) {
            layer->pressedOutside();
            return;
        }
    }
    Widget* hit = hitAt(e.x, e.y);
    captured_ = hit;
    setFocus(hit && hit->focusable ? hit : nullptr);
    if (hit) {
        hit->pressed = true;
        hit->onMouseDown(e.x, e.y, e.button, e.shift, e.ctrl);
    }
}

void Context::release(const InputEvent& e) {
    Widget* c = captured_;
    if (!c) return;
    c->pressed = false;
    c->onMouseUp(e.x, e.y, e.button);
    // The handler may have forgotten the widget (a rebuild): only click it while it is still captured. The
    // capture ends before the click, so a click that throws leaves no widget holding the pointer.
    const bool click = captured_ == c && hitAt(e.x, e.y) == c;
    captured_ = nullptr;
    if (click) c->onClick();
}

void Context::keyPress(const InputEvent& e) {
    Overlay* top = topLayer();
    if (top && e.key == KeyEscape && top->closeOnEscape) {
        top->close();
    } else if (e.key == KeyTab) {
        moveFocus(e.shift ? -1 : 1);
    } else if (Widget* f = focused_) {
        if (f->onKey(e.key, e.shift, e.ctrl, e.alt) || focused_ != f) return;
        if (e.key == KeyEnter && passesEnterToDialog(*f) && pressDefaultButton(*f)) return;
        if (e.key == KeyEnter || e.key == KeySpace) f->onClick();
    }
}

bool Context::pressDefaultButton(Widget& from) {
    // The dialog the widget belongs to: Enter in the window behind every dialog has no default to press.
    Widget* top = &from;
    while (top->parent) top = top->parent;
    const bool inLayer = std::any_of(layers_.begin(), layers_.end(), [top](const auto& l) { return l.get() == top; });
    if (!inLayer) return false;
    Button* answer = findDefaultButton(*top);
    if (!answer) return false;
    answer->onClick();
    return true;
}

bool Context::isAnimating() const {
    // A layer's close callbacks run as it goes and may change what the window shows (a list reloaded, focus given
    // back): one more frame shows it, instead of the next input.
    if (layerRemoved_) return true;
    if (root_ && root_->isAnimating()) return true;
    for (auto& l : layers_)
        if (l->isAnimating()) return true;
    return false;
}

uint64_t Context::frameDueMs() {
    CurrentScope scope(this);
    nowMs_ = timeMs_;
    uint64_t due = root_ ? root_->frameDueMs() : Widget::kNever;
    for (auto& l : layers_)
        if (!l->isClosed()) due = std::min(due, l->frameDueMs());
    if (hasPendingTooltip() && hovered_ == tooltipOwner_) due = std::min(due, tooltipSinceMs_ + kTooltipDelayMs);
    return due;
}

bool Context::hasPendingTooltip() const {
    return hovered_ && !tooltip_ && !hovered_->tooltipAt(mouseX_, mouseY_).empty();
}

bool Context::wantsTextInput() const { return focused_ && focused_->wantsTextInput(); }

int Context::cursorKind() const {
    if (captured_) return captured_->cursorAt(mouseX_, mouseY_);
    if (hovered_) return hovered_->cursorAt(mouseX_, mouseY_);
    return 0;
}

} // namespace lumo
