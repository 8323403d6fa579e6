#pragma once

#include "lumo/text/TextField.h"

#include <functional>

namespace ovrin {

// The palette's search field: Up, Down and Return move through and pick from the list below instead of editing.
class PaletteField final : public lumo::TextField {
public:
    PaletteField();
    ~PaletteField() override;

    std::function<void()> onUp;
    std::function<void()> onDown;
    std::function<void()> onSubmitSelected;

    bool onKey(int key, bool shift, bool ctrl, bool alt) override;
};

} // namespace ovrin
