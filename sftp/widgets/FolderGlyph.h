#pragma once

#include "lumo/Color.h"

namespace lumo {
class Renderer;
}

namespace ovrin {

// The small icon of a file row: a folder is a tab above a rounded body, a file one rounded sheet. x is the left
// edge, centreY the row's middle; the glyph is about 14 wide.
void drawFolderGlyph(lumo::Renderer& r, float x, float centreY, bool folder, lumo::Color color);

} // namespace ovrin
