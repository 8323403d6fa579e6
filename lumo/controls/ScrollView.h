#pragma once

#include "lumo/Widget.h"

#include <memory>

namespace lumo {

// Shows one content widget taller than itself, scrolled by the wheel or by a thumb in a 12-pixel gutter on the right.
class ScrollView : public Widget {
public:
    ~ScrollView() override;

    // The scrolled widget, also the only child.
    Widget* content = nullptr;
    // How far the content is moved up, in pixels.
    float scrollY = 0;
    // The content's height from the last layout.
    float contentHeight = 0;
    bool draggingThumb = false;

    // Scrolls, at the next layout, by as little as shows `first` through `last` (a descendant of the content;
    // `last` defaults to `first`); when both do not fit, the top of `first` wins. A form rebuilt after a failed
    // action calls it with its message and buttons, so the message is in sight however far the form is scrolled.
    void reveal(Widget* first, Widget* last = nullptr);

    Size measure(Renderer& r, float availW, float availH) override;
    void layout(Renderer& r, const Rect& rect) override;
    void paintTree(Renderer& r, const Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;
    bool onWheel(float dx, float dy) override;

    // Destroys the old children; the new widget becomes the content.
    void setContent(std::unique_ptr<Widget> w);
    float maxScroll() const;

private:
    void dragThumbTo(float py);
    void applyReveal(Renderer& r, const Rect& rect);

    // Scrolls, once per focus change, so that the widget of the content Tab gave the focus is in sight. A focus
    // given back after a rebuild is not followed: it would undo the user's own scrolling.
    void followFocus(Renderer& r, const Rect& rect);

    Widget* revealFirst_ = nullptr;
    Widget* revealLast_ = nullptr;
    // The focused widget last brought into sight (compared, never followed), so the wheel can move away from it.
    const Widget* followed_ = nullptr;
};

std::unique_ptr<ScrollView> makeScrollView();
ScrollView* addScrollView(Widget& parent);

} // namespace lumo
