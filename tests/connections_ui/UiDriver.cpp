#include "tests/connections_ui/UiDriver.h"

#include "lumo/InputEvent.h"

#include <gtest/gtest.h>
#include "lumo/Widget.h"
#include "lumo/controls/MenuItem.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/ScrollView.h"

#include <algorithm>

namespace ovrin::test {

namespace {

lumo::Widget* search(lumo::Widget* w, const std::function<bool(lumo::Widget*)>& pred) {
    if (!w || !w->visible) return nullptr;
    if (pred(w)) return w;
    for (auto& c : w->children) {
        if (auto* hit = search(c.get(), pred)) return hit;
    }
    return nullptr;
}

} // namespace

lumo::Size TextRecorder::measureText(float scale, const char* utf8) {
    return lumo::Size{7.0f * scale * static_cast<float>(std::string(utf8).size()), lumo::lineHeight(scale)};
}

UiDriver::UiDriver(lumo::Renderer* r) : paintWith(r ? r : &renderer) {}
UiDriver::~UiDriver() = default;

void UiDriver::frames(int n, float dt) {
    for (int i = 0; i < n; ++i) {
        host.frame();
        paintWith->beginFrame(0xFF202020);
        context.frame(*paintWith, dt, -1, -1);
        paintWith->endFrame();
    }
}

lumo::Widget* UiDriver::findWhere(const std::function<bool(lumo::Widget*)>& pred) const {
    const auto& layers = context.layers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if ((*it)->state == lumo::Overlay::Closed || (*it)->state == lumo::Overlay::Closing) continue;
        if (auto* hit = search(it->get(), pred)) return hit;
    }
    return search(context.root(), pred);
}

lumo::Widget* UiDriver::find(const std::string& text) const {
    return findWhere([&](lumo::Widget* w) {
        if (auto* item = dynamic_cast<lumo::MenuItem*>(w)) return item->label == text;
        return w->text() == text;
    });
}

// A user's next click comes after a closing menu has faded; until then the layer may still take the input.
void UiDriver::settleLayers() {
    for (int i = 0; i < 120; ++i) {
        bool closing = false;
        for (const auto& l : context.layers()) closing = closing || l->state == lumo::Overlay::Closing;
        if (!closing) return;
        frames(1);
    }
}

// Scrolls every scroll view around the widget so that the widget lies inside it, as a user would before clicking.
// All of them are set before the one frame that applies them: a frame may rebuild the scene and free the widget.
bool UiDriver::reveal(lumo::Widget* w) {
    float moved = 0;  // how far the scroll views already set have carried the widget up
    bool scrolled = false;
    for (lumo::Widget* p = w->parent; p; p = p->parent) {
        auto* sv = dynamic_cast<lumo::ScrollView*>(p);
        if (!sv) continue;
        const float top = sv->bounds.y, bottom = sv->bounds.y + sv->bounds.h;
        const float y = w->bounds.y - moved;
        float delta = 0;
        if (y + w->bounds.h > bottom) delta = y + w->bounds.h - bottom + 4;
        if (y < top) delta = y - top - 4;
        if (delta == 0) continue;
        const float before = sv->scrollY;
        sv->scrollY = std::clamp(sv->scrollY + delta, 0.0f, sv->maxScroll());
        moved += sv->scrollY - before;
        scrolled = true;
    }
    if (scrolled) frames(1);
    return scrolled;
}

lumo::Widget* UiDriver::stillThere(const lumo::Widget* w) const {
    return findWhere([w](lumo::Widget* x) { return x == w; });
}

void UiDriver::click(lumo::Widget* w, int button, bool ctrl, bool shift) {
    if (!w) {
        ADD_FAILURE() << "no widget to click";
        return;
    }
    clickFound([this, w] { return stillThere(w); }, button, ctrl, shift);
}

void UiDriver::clickFound(const std::function<lumo::Widget*()>& locate, int button, bool ctrl, bool shift) {
    settleLayers();
    // Scrolling takes a frame, and a scene rebuilt in it may come back scrolled elsewhere: look again until the
    // widget stands inside its scroll views.
    lumo::Widget* w = locate();
    for (int i = 0; w && i < 5 && reveal(w); ++i) w = locate();
    if (!w) {
        ADD_FAILURE() << "the widget to click left the scene before the click";
        return;
    }
    lumo::InputEvent e;
    e.x = w->bounds.x + w->bounds.w / 2;
    e.y = w->bounds.y + w->bounds.h / 2;
    e.button = button;
    e.ctrl = ctrl;
    e.shift = shift;
    e.type = lumo::InputEvent::Move;
    context.handleEvent(e);
    e.type = lumo::InputEvent::ButtonDown;
    context.handleEvent(e);
    e.type = lumo::InputEvent::ButtonUp;
    context.handleEvent(e);
    frames(1);
}

bool UiDriver::clickText(const std::string& text) {
    if (!find(text)) return false;
    clickFound([this, text] { return find(text); }, 0, false, false);
    return true;
}

void UiDriver::type(lumo::Widget* w, const std::string& text) {
    if (!w) {
        ADD_FAILURE() << "no widget to type \"" << text << "\" into";
        return;
    }
    typeFound([this, w] { return stillThere(w); }, text);
}

void UiDriver::typeText(const std::string& text) {
    lumo::InputEvent e;
    e.type = lumo::InputEvent::TextInput;
    e.text = text.c_str();
    context.handleEvent(e);
    frames(1);
}

void UiDriver::typeFound(const std::function<lumo::Widget*()>& locate, const std::string& text) {
    clickFound(locate);
    typeText(text);
}

void UiDriver::key(int k) {
    lumo::InputEvent e;
    e.type = lumo::InputEvent::KeyPress;
    e.key = k;
    context.handleEvent(e);
    frames(1);
}

bool UiDriver::drawn(const std::string& fragment) const {
    for (const auto& t : renderer.texts) {
        if (t.find(fragment) != std::string::npos) return true;
    }
    return false;
}

} // namespace ovrin::test
