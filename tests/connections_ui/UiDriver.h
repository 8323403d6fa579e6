#pragma once

#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/ViewHost.h"

#include <functional>
#include <string>
#include <vector>

namespace lumo {
class Widget;
}

namespace ovrin::test {

// A renderer that draws nothing and remembers the texts it was asked to draw. Text is 7 px per byte times scale.
class TextRecorder final : public lumo::Renderer {
public:
    int width = 1280, height = 1000;
    std::vector<std::string> texts;

    void beginFrame(lumo::Color) override { texts.clear(); }
    void endFrame() override {}
    void logicalSize(int* w, int* h) override {
        *w = width;
        *h = height;
    }
    void fillMesh(const std::vector<lumo::MeshVertex>&, const std::vector<uint32_t>&) override {}
    void fillRoundedRect(float, float, float, float, float, lumo::Color, lumo::Color) override {}
    void fillRect(float, float, float, float, lumo::Color) override {}
    void drawText(float, float, float, lumo::Color, const char* utf8) override { texts.emplace_back(utf8); }
    lumo::Size measureText(float scale, const char* utf8) override;
    uint32_t createTexture(const uint8_t*, int, int) override { return 1; }
    void drawImage(uint32_t, const lumo::Rect&, lumo::Color) override {}
    void destroyTexture(uint32_t) override {}
    void setClip(const lumo::Rect*) override {}
};

// Drives a widget world the way a user does: frames, clicks on widgets found by their text, typing.
class UiDriver {
public:
    // Lays out and paints with the given renderer (a real one under a display), else with the text recorder.
    explicit UiDriver(lumo::Renderer* renderer = nullptr);
    ~UiDriver();

    void frames(int n = 1, float dt = 1 / 60.0f);
    // The first visible widget, depth first over the root and then the layers (topmost last), whose text() is
    // exactly `text`; null when none.
    lumo::Widget* find(const std::string& text) const;
    lumo::Widget* findWhere(const std::function<bool(lumo::Widget*)>& pred) const;
    // Scrolls the scroll views around the widget so that it is inside them; true when that took a frame (after
    // which the widget may have been rebuilt away).
    bool reveal(lumo::Widget* w);
    void settleLayers();
    // Scrolled into view, then pressed and released at the widget's centre; then one frame. The widget is looked
    // for again after every frame the driver runs first, so a scene rebuilt meanwhile fails the test instead of
    // clicking freed memory.
    void click(lumo::Widget* w, int button = 0, bool ctrl = false, bool shift = false);
    bool clickText(const std::string& text);
    // The same for a widget that `locate` finds afresh after every frame the driver runs before the click, for
    // scenes that rebuild themselves (a background result arriving).
    void clickFound(const std::function<lumo::Widget*()>& locate, int button = 0, bool ctrl = false, bool shift = false);
    // Focuses the widget by clicking it and types the text.
    void type(lumo::Widget* w, const std::string& text);
    void typeFound(const std::function<lumo::Widget*()>& locate, const std::string& text);
    // Typed text for whatever holds the keyboard now, then one frame.
    void typeText(const std::string& text);
    void key(int key);
    bool drawn(const std::string& fragment) const;

    TextRecorder renderer;
    lumo::Renderer* paintWith;
    lumo::Context context;
    lumo::ViewHost host{context};

private:
    // The widget if it is still in the scene; compares addresses only, never reads a widget that has gone.
    lumo::Widget* stillThere(const lumo::Widget* w) const;
};

} // namespace ovrin::test
