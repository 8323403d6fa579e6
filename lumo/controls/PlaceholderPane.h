#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <string>

namespace ovrin {

// A filler for an area without content: a flat colour with a centred label.
class PlaceholderPane : public lumo::Widget {
public:
    PlaceholderPane(std::string label, lumo::Color background);
    ~PlaceholderPane() override;

    std::string label;
    lumo::Color background;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

} // namespace ovrin
