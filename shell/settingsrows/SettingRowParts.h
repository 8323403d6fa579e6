#pragma once

#include "lumo/Box.h"

#include <memory>

namespace ovrin {

// A box of a settings row: a column, or a row whose children are centred across it.
inline std::unique_ptr<lumo::Box> settingRowBox(int direction, float gap) {
    auto b = std::make_unique<lumo::Box>();
    b->direction = direction;
    b->gap = gap;
    if (direction == lumo::Box::Row) b->crossAlign = lumo::Box::Center;
    return b;
}

} // namespace ovrin
