#pragma once

#include "lumo/Color.h"

#include <cstdint>

namespace lumo {
class Renderer;
}

namespace ovrin {

// The program's pictograms, drawn from rectangles and meshes; there are no icon images.
enum class Icon : int32_t {
    Play,
    Plus,
    Folder,
    Import,
    Stop,
    More,
    Cross,
    Home,
    Up,
    Eye,
    EyeOff,
    Refresh,
    Copy,
    Trash,
    Key,
    Upload,
    Document,
    Pencil,
    Grid,
    Close,
};

// Draws the icon centred on (cx, cy). Hollows are painted in `background`, which must be the colour the icon sits on.
// A value outside the enumeration draws nothing.
void drawIcon(lumo::Renderer& r, Icon icon, float cx, float cy, lumo::Color colour, lumo::Color background);

} // namespace ovrin
