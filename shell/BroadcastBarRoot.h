#pragma once

#include "lumo/Box.h"
#include "lumo/Renderer.h"

namespace ovrin {

// The broadcast bar's row: a box that paints its bounds in one colour under its children.
class BroadcastBarRoot final : public lumo::Box {
public:
    lumo::Color fill = 0;

    void paint(lumo::Renderer& r, const lumo::Theme& theme) override {
        r.fillRect(bounds.x, bounds.y, bounds.w, bounds.h, fill);
        lumo::Box::paint(r, theme);
    }
};

} // namespace ovrin
