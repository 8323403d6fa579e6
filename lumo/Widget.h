#pragma once

#include "lumo/Geometry.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace lumo {

class Renderer;
struct Theme;

// A node of the retained widget tree. A parent owns its children; every other pointer to a widget is
// non-owning and must be dropped (Context::forgetWidget) before the widget is destroyed.
class Widget {
public:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    Widget() = default;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;
    virtual ~Widget();

    // Negative width or height means "automatic": the measured value is used.
    float width = -1;
    float height = -1;
    float flex = 0;
    float marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
    bool visible = true;
    std::string tooltip;
    Rect bounds;
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
    bool focusable = false;
    bool hitTestable = true;
    Widget* parent = nullptr;
    std::vector<std::unique_ptr<Widget>> children;

    virtual Size measure(Renderer& r, float availW, float availH);
    virtual void layout(Renderer& r, const Rect& rect);
    virtual void update(float dt);
    // The animation query. isAnimating: something moves (a spring, a fade) and wants frames at the frame cap.
    // frameDueMs: the toolkit time (Context::now) at which the picture changes by itself though nothing moves (a
    // caret or cursor blink, a countdown), kNever when it does not; one frame at that time is enough.
    virtual bool isAnimating();
    virtual uint64_t frameDueMs();
    virtual void paintTree(Renderer& r, const Theme& theme);
    virtual void paint(Renderer& r, const Theme& theme);
    // Button 0 is primary, 1 secondary, 2 middle.
    virtual bool onMouseDown(float x, float y, int button, bool shift, bool ctrl);
    virtual bool onMouseUp(float x, float y, int button);
    virtual void onMouseDrag(float x, float y);
    virtual void onClick();
    // dy is positive for wheel movement away from the user.
    virtual bool onWheel(float dx, float dy);
    virtual bool onKey(int key, bool shift, bool ctrl, bool alt);
    virtual void onTextInput(const char* utf8);
    // The input-method composition; an empty string ends it.
    virtual void onTextEditing(const char* utf8);
    virtual void onFocusChanged(bool focused);
    // Pointer kinds: 0 arrow, 1 east-west resize, 2 north-south resize.
    virtual int cursor();
    virtual int cursorAt(float x, float y);
    virtual bool wantsTextInput();
    virtual Rect textInputRect();
    virtual int role();
    virtual std::string text();
    // The tooltip for the pointer at (x, y) on this widget: `tooltip` unless a widget that draws several items
    // itself (a tab strip) says something of the item under the pointer.
    virtual std::string tooltipAt(float x, float y) const;
    // A widget that can show itself in less width than it measures (a label that shortens its text): a row too
    // narrow for its children takes the missing width from these first.
    virtual bool shrinksToFit() const { return false; }

    Widget* addChild(std::unique_ptr<Widget> child);
    void clearChildren();

    // Edges are inclusive; later children win; a widget that is not hit-testable still passes hits to its children.
    static Widget* hitTest(Widget* w, float x, float y);
    // Depth-first, parent first, invisible subtrees skipped: this is the Tab order.
    void collectFocusable(std::vector<Widget*>& out);
    bool containsHovered() const;
    // True when this widget is w or one of w's descendants.
    bool isInside(const Widget* w) const;
};

// The role numbers reported by Widget::role.
enum Role : int { RoleNone = 0, RoleStaticText = 2, RoleButton = 3, RoleToggle = 4, RoleRadio = 5, RoleTextEntry = 6 };

// A plain widget, typically used as a flexible spacer (set its flex right after adding it).
Widget* addWidget(Widget& parent);

// Line height of text at a scale, everywhere in the toolkit.
inline float lineHeight(float scale) { return scale * 13.0f + 7.0f; }

} // namespace lumo
