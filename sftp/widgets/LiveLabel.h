#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace ovrin {

// One line whose text is asked from a callback at every paint, so a counter or a status moves without a rebuild.
class LiveLabel final : public lumo::Widget {
public:
    ~LiveLabel() override;

    std::function<std::string()> textProvider;
    float scale = 1.1f;
    std::string colorKey = "text";

    // A fixed size whatever the text: the text changes every frame, the layout must not.
    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    // What it shows now, for whatever describes the window (accessibility, the UI-test locator).
    std::string text() override;
};

// Appends a live label in the panes' dimmed footer style (no provider yet, scale 1.1, "textDim").
LiveLabel* makeLiveLabel(lumo::Widget& parent);

} // namespace ovrin
