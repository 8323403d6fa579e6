#include "shell/palette/PaletteField.h"

#include "lumo/InputEvent.h"

namespace ovrin {

PaletteField::PaletteField() = default;
PaletteField::~PaletteField() = default;

// The three list keys are taken even without a callback, so they never move the caret.
bool PaletteField::onKey(int key, bool shift, bool ctrl, bool alt) {
    const std::function<void()>* action = nullptr;
    if (key == lumo::KeyUp) action = &onUp;
    else if (key == lumo::KeyDown) action = &onDown;
    else if (key == lumo::KeyEnter) action = &onSubmitSelected;
    if (!action) return lumo::TextField::onKey(key, shift, ctrl, alt);
    if (*action) (*action)();
    return true;
}

} // namespace ovrin
