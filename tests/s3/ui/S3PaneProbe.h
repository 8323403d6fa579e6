/*
 * Runs an object browser pane frame by frame without a window and looks up what its menus and
 * dialogs show. Each frame rebuilds the widget tree if the pane's scene signature has changed and
 * then updates the pane, and the waiting helpers repeat that until a condition holds. The lookups
 * all start from the topmost layer that is not closing, so they answer for what a user could act
 * on at that moment. The widget pointers they return belong to the layers and should be fetched
 * again after a frame or a press.
 */
#pragma once

#include "lumo/Context.h"
#include "lumo/Widget.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/MenuItem.h"
#include "lumo/controls/Overlay.h"
#include "lumo/text/TextField.h"
#include "s3/ui/S3PaneContent.h"
#include "terminal/tabs/TabHostContext.h"
#include "tests/support/WaitUntil.h"

#include <functional>
#include <string>
#include <vector>

namespace ovrin::test {

// Drives an object browser pane the way its tab does, with a real widget context whose layers (menus, dialogs) the
// test reads and presses.
struct PaneProbe {
    // Declared before the tree so that it is destroyed after it; the host keeps a pointer to it.
    lumo::Context context;
    TabHostContext host;
    std::unique_ptr<lumo::Widget> tree;
    std::string builtSignature;

    PaneProbe() { host.context = &context; }

    void frame(S3PaneContent& pane) {
        if (!tree || pane.sceneSignature() != builtSignature) {
            ++host.generation;
            tree = pane.build(host);
            // Read again after the build, so a change made by the build itself does not cause
            // another rebuild on the next frame.
            builtSignature = pane.sceneSignature();
        }
        pane.update(host);
    }
    bool frameUntil(S3PaneContent& pane, const std::function<bool()>& done, int seconds = 30) {
        // A frame runs before every check, so the condition sees the state after that frame's
        // update.
        return waitUntil([&] {
            frame(pane);
            return done();
        }, std::chrono::seconds(seconds));
    }
    // No listing and no change job in flight.
    bool settle(S3PaneContent& pane, int seconds = 30) {
        return frameUntil(pane, [&] { return !pane.model.loading && pane.bulkJobId == 0; }, seconds);
    }

    static void collect(lumo::Widget& w, std::vector<lumo::Widget*>& out) {
        out.push_back(&w);
        for (auto& child : w.children) collect(*child, out);
    }
    // The widgets of the top layer that is not closing, or none.
    std::vector<lumo::Widget*> topLayer() const {
        std::vector<lumo::Widget*> out;
        // Walks from the last layer to the first. A menu still fading out above a dialog is
        // skipped and the dialog is found. The comparison relies on Closing and the states after
        // it coming last in the enum.
        for (auto it = context.layers().rbegin(); it != context.layers().rend(); ++it) {
            if ((*it)->state >= lumo::Overlay::Closing) continue;
            collect(**it, out);
            break;
        }
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (lumo::Widget* w : topLayer())
            if (std::string t = w->text(); !t.empty()) out.push_back(t);
        return out;
    }
    // The whole top layer's texts in tree order, one per line.
    std::string joined() const {
        std::string out;
        for (const auto& t : texts()) out += t + "\n";
        return out;
    }
    template <class T>
    T* find(const std::function<bool(T&)>& match = {}) const {
        // Without a match function the first widget of the type wins. The result is null when
        // there is none, so callers must check it before use.
        for (lumo::Widget* w : topLayer())
            if (auto* t = dynamic_cast<T*>(w); t && (!match || match(*t))) return t;
        return nullptr;
    }
    lumo::Button* button(const std::string& label) const {
        return find<lumo::Button>([&](lumo::Button& b) { return b.label == label; });
    }
    lumo::MenuItem* menuItem(const std::string& label) const {
        return find<lumo::MenuItem>([&](lumo::MenuItem& m) { return m.label == label; });
    }
    std::vector<std::string> menuLabels() const {
        std::vector<std::string> out;
        for (lumo::Widget* w : topLayer())
            if (auto* m = dynamic_cast<lumo::MenuItem*>(w)) out.push_back(m->label);
        return out;
    }
    lumo::TextField* field() const { return find<lumo::TextField>(); }
};

} // namespace ovrin::test
