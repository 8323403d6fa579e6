#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace ovrin {

// One palette result: "[category] title — description" on the left, the chord right-aligned; highlighted when it
// is the palette's selected row. What does not fit before the chord is shortened with "…" (the description
// first), and the row's tooltip then gives the whole line.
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
    void layout(lumo::Renderer& r, const lumo::Rect& rect) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    void onClick() override;
    int role() override;
    std::string text() override;

private:
    // The title and the "— description" as the last layout fitted them.
    std::string shownTitle_, shownDescription_;
};

} // namespace ovrin
