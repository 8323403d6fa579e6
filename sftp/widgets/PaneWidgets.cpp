/*
 * Configures the wrap box before moving it into the parent, then returns a borrowed pointer that
 * is valid while the parent keeps the child.
 */
#include "sftp/widgets/PaneWidgets.h"

#include "lumo/controls/WrapBox.h"

#include <memory>

namespace ovrin {

lumo::WrapBox* makeWrapBox(lumo::Widget& parent) {
    auto box = std::make_unique<lumo::WrapBox>();
    box->gapX = 6;
    box->gapY = 6;
    box->paddingLeft = box->paddingTop = box->paddingRight = box->paddingBottom = 0;
    box->width = box->height = -1;
    return static_cast<lumo::WrapBox*>(parent.addChild(std::move(box)));
}

} // namespace ovrin
