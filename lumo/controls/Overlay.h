#pragma once

#include "lumo/Widget.h"
#include "lumo/controls/Spring.h"

#include <functional>

namespace lumo {

// A layer on the Context's stack: places a panel in the window, fades in and out with a spring, optionally dims
// what lies below, and closes on an outside click, on Escape or after a delay.
class Overlay : public Widget {
public:
    enum State : int { Opening = 0, Open = 1, Closing = 2, Closed = 3 };

    // A capturing open overlay becomes the input root: widgets below it get no input.
    bool capturesInput = true;
    // Takes input only inside its panel; elsewhere input goes to what lies below.
    bool passThrough = false;
    bool scrim = false;
    bool closeOnOutsideClick = true;
    bool closeOnEscape = true;
    // Seconds; counts down while open. 0 never closes by itself.
    float autoClose = 0;
    // Called once, when the closed state is reached.
    std::function<void()> onClose;
    // Position among open toasts, written by the Context each frame.
    int stackIndex = 0;
    Spring open;
    int state = Opening;
    // The panel's widget, also owned as a child.
    Widget* content = nullptr;
    Rect panel;
    // A dialog takes the keyboard for its first field when it comes up; the Context sets focusPlaced once it did.
    bool focusOnOpen = false;
    bool focusPlaced = false;
    // How far the content is scrolled while the window leaves it less height than it needs (fitsToWindow).
    float scrollY = 0;

    ~Overlay() override;
    void layout(Renderer& r, const Rect& rect) override;
    bool onWheel(float dx, float dy) override;
    // The thumb of a scrolled body follows the pointer that presses and drags it.
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;
    void update(float dt) override;
    bool isAnimating() override;
    uint64_t frameDueMs() override;
    void paintTree(Renderer& r, const Theme& theme) override;

    virtual bool stacksAsToast();
    // The panel rectangle for the content's measured size inside the viewport.
    virtual Rect placePanel(const Rect& viewport, Size size) = 0;
    virtual void paintPanel(Renderer& r, const Theme& theme);
    // Whether the content is painted only inside the panel (a dialog never draws past its own edge).
    virtual bool clipsToPanel() const { return false; }
    // Whether the panel is kept inside the window: cut to the window (less a margin) when its content wants more,
    // the content then scrolling under a pinned last row (the dialog's buttons), so every button stays in reach
    // however small the window is, and follows it when it is resized.
    virtual bool fitsToWindow() const { return false; }
    // The room a fitted panel leaves between itself and the window's edges.
    virtual float windowMargin(const Rect& viewport) const;
    // Whether input at (x, y) goes on to what lies below: outside the panel of a pass-through layer by default.
    virtual bool letsInputThrough(float x, float y) const;
    // A press outside the panel that reached this layer: closes it when closeOnOutsideClick is set.
    virtual void pressedOutside();

    void setContent(std::unique_ptr<Widget> w);
    // Starts closing unless already closing or closed.
    void close();
    bool isClosed() const { return state == Closed; }
    // Whether it stands in the way of input: opening or open. A layer on its way out lets keys and clicks go on to
    // what lies below, so what a user types while it fades is not lost.
    bool takesInput() const { return state == Opening || state == Open; }
    // The spring's value clamped to [0, 1]: how far the overlay has appeared.
    float shown() const;
    // The widget input at (x, y) reaches inside this layer: content scrolled under the pinned row, or out of the
    // panel, is not there.
    Widget* hitTestAt(float x, float y);
    // How much taller than its panel the content is (0 when it fits), and the row kept in sight below it.
    float overflow() const { return overflow_; }
    const Widget* pinnedRow() const { return pinned_; }

private:
    void fitToWindow(Renderer& r, const Rect& viewport);
    // Lays the content out at its full height, scrolled, with the pinned row moved to the panel's bottom.
    void layoutScrolled(Renderer& r, float contentHeight);
    // Scrolls, once per focus change, so that the widget of the body Tab gave the focus is in sight.
    bool revealFocused();
    void paintScrolled(Renderer& r, const Theme& theme);
    // The strip at the panel's right edge, beside the body, where its thumb runs.
    bool inThumbStrip(float x, float y) const;
    void dragThumbTo(float y);

    float overflow_ = 0;
    Widget* pinned_ = nullptr;
    // Where the scrolled body ends: the top of the pinned row, or the panel's bottom.
    float bodyBottom_ = 0;
    // The focused widget last scrolled into sight, so the wheel can move away from it.
    const Widget* revealed_ = nullptr;
    bool draggingThumb_ = false;
    // When an auto-closing overlay starts to close, on the toolkit clock; 0 until it is fully open.
    uint64_t closeAtMs_ = 0;
};

} // namespace lumo
