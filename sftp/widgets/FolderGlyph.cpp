/*
 * Draws a file row's icon from filled shapes in a single colour.
 */
#include "sftp/widgets/FolderGlyph.h"

#include "lumo/Renderer.h"

namespace ovrin {

void drawFolderGlyph(lumo::Renderer& r, float x, float centreY, bool folder, lumo::Color color) {
    if (folder) {
        r.fillRect(x, centreY - 4, 6, 2.5f, color);
        // Placed by its centre: x + 7 with a width of 14 spans x to x + 14.
        r.fillRoundedRect(x + 7, centreY + 1.5f, 14, 9, 2, color, color);
    } else {
        r.fillRoundedRect(x + 6, centreY, 11, 13, 1.5f, color, color);
    }
}

} // namespace ovrin
