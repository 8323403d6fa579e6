#pragma once

#include "lumo/Color.h"
#include "lumo/Geometry.h"

namespace lumo {

class Renderer;
struct Theme;

// The frame every input control draws: a rounded face inside a border that is the accent when focused (and a
// pixel thicker), a faint accent when hovered, and the dim text colour otherwise.
void paintInputFrame(Renderer& r, const Theme& theme, const Rect& bounds, float radius, Color face, bool focused,
                     bool hovered);

} // namespace lumo
