#pragma once

#include "lumo/Widget.h"

#include <memory>

namespace lumo {
class Image;
}

namespace ovrin {

// Shows one picture that may be larger than the view; the user drags it or moves it with the wheel, never past
// its edges. It has no zoom: the picture's display size is its owner's.
class PanView final : public lumo::Widget {
public:
    ~PanView() override;

    // The only child; not owned here (the children list owns it).
    lumo::Image* content = nullptr;
    // Top-left of the content relative to the view while the content is larger; never above 0.
    float offsetX = 0, offsetY = 0;
    float contentWidth = 0, contentHeight = 0;
    float lastX = 0, lastY = 0;
    bool dragging = false;
    // The next layout centres the content; owners set it whenever they change the display size.
    bool recenter = true;

    // Makes the image the only child. The image takes no hits of its own, so presses reach the view.
    lumo::Image* setContent(std::unique_ptr<lumo::Image> image);

    void layout(lumo::Renderer& r, const lumo::Rect& rect) override;
    void paintTree(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;
    bool onWheel(float dx, float dy) override;

private:
    bool exceedsBounds() const;
    void clampOffsets();
};

} // namespace ovrin
