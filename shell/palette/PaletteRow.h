#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace ovrin {

// One palette result: "[category] title — description" on the left, the chord right-aligned; highlighted when it
// is the palette's selected row.
class PaletteRow final : public lumo::Widget {
public:
    PaletteRow();
    ~PaletteRow() override;

    std::string category, title, description, chord;
    bool enabled = true;
    int index = 0;
    // The palette's selected index (not owned).
    const int* selected = nullptr;
    std::function<void()> onActivate;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

} // namespace ovrin
