/*
 * Turns Up and Down into onMove steps of -1 and 1, handled even with no callback; TextField gets
 * the rest.
 */
#include "shell/quickconnect/QCInput.h"

#include "lumo/InputEvent.h"

namespace ovrin {

QCInput::QCInput() = default;
QCInput::~QCInput() = default;

bool QCInput::onKey(int key, bool shift, bool ctrl, bool alt) {
    if (key != lumo::KeyUp && key != lumo::KeyDown) return lumo::TextField::onKey(key, shift, ctrl, alt);
    if (onMove) onMove(key == lumo::KeyUp ? -1 : 1);
    return true;
}

} // namespace ovrin
