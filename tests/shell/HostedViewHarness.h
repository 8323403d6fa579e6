#pragma once

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/LumoHost.h"
#include "lumo/ViewHost.h"
#include "lumo/Widget.h"
#include "lumo/controls/Overlay.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin::test {

// One hosted view shown in a toolkit context as the shell shows it, drawn with the recording renderer, and
// worked through its widgets as a pointer would.
class HostedViewHarness {
public:
    explicit HostedViewHarness(lumo::LumoHost& view) {
        ctx.setRoot(lumo::makeBox());
        host.add(view);
    }

    void frames(int n = 1) {
        for (int i = 0; i < n; ++i) {
            host.frame();
            r.beginFrame(0);
            ctx.frame(r, 1 / 60.0f, mouseX, mouseY);
            r.endFrame();
        }
    }
    // The view's layer, null when it is not shown.
    lumo::Overlay* layer() const {
        for (auto it = ctx.layers().rbegin(); it != ctx.layers().rend(); ++it)
            if (!(*it)->isClosed()) return it->get();
        return nullptr;
    }
    // Every widget text of the shown scene, in tree order, invisible subtrees skipped.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        if (lumo::Widget* l = layer()) collect(l, out);
        return out;
    }
    bool shows(const std::string& text) const {
        for (const auto& t : texts())
            if (t == text) return true;
        return false;
    }
    lumo::Widget* find(const std::string& text) const { return layer() ? findIn(layer(), text) : nullptr; }
    template <class W>
    W* findOf(const std::string& text) const {
        return dynamic_cast<W*>(find(text));
    }
    // The first widget of this type in the shown scene, in tree order.
    template <class W>
    W* first() const {
        return layer() ? firstIn<W>(layer()) : nullptr;
    }
    void press(float x, float y) {
        mouseX = x;
        mouseY = y;
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::Move, .x = x, .y = y});
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonDown, .x = x, .y = y});
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonUp, .x = x, .y = y});
    }
    // A click in the middle of the widget showing the text, then a frame.
    void click(const std::string& text) {
        lumo::Widget* w = find(text);
        ASSERT_NE(w, nullptr) << "nothing shows " << text;
        press(w->bounds.x + w->bounds.w / 2, w->bounds.y + w->bounds.h / 2);
        frames();
    }
    void typeText(const std::string& utf8) {
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::TextInput, .text = utf8.c_str()});
    }
    void key(int k) { ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::KeyPress, .key = k}); }

    lumo::test::FakeRenderer r;
    lumo::Context ctx;
    lumo::ViewHost host{ctx};
    // Where the pointer rests, as each frame sees it.
    float mouseX = -1, mouseY = -1;

private:
    template <class W>
    static W* firstIn(lumo::Widget* w) {
        if (!w->visible) return nullptr;
        if (auto* hit = dynamic_cast<W*>(w)) return hit;
        for (auto& c : w->children)
            if (W* f = firstIn<W>(c.get())) return f;
        return nullptr;
    }
    static void collect(lumo::Widget* w, std::vector<std::string>& out) {
        if (!w->visible) return;
        if (std::string t = w->text(); !t.empty()) out.push_back(std::move(t));
        for (auto& c : w->children) collect(c.get(), out);
    }
    static lumo::Widget* findIn(lumo::Widget* w, const std::string& text) {
        if (!w->visible) return nullptr;
        if (w->text() == text) return w;
        for (auto& c : w->children)
            if (lumo::Widget* f = findIn(c.get(), text)) return f;
        return nullptr;
    }
};

} // namespace ovrin::test
