#pragma once

#include "lumo/Box.h"
#include "lumo/Color.h"

namespace ovrin {

// One toast: a column framed in its level's colour around the theme's surface.
class ToastCard final : public lumo::Box {
public:
    explicit ToastCard(lumo::Color levelColor);
    ~ToastCard() override;

    lumo::Color levelColor;

    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

} // namespace ovrin
