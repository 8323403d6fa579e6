#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace lumo {

// Knows nothing of its group: the view builds exactly one selected button and rebuilds on a choice.
class RadioButton : public Widget {
public:
    RadioButton(std::string label, bool selected);
    ~RadioButton() override;

    std::string label;
    bool selected;
    std::function<void()> onSelect;
    float scale = 1.4f;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

} // namespace lumo
