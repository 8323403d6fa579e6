#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <string>
#include <vector>

namespace ovrin {

// A terminal colour scheme at a glance: its palette as two rows of eight swatches, and a sample line in the scheme's
// text colour on its background.
class PalettePreview final : public lumo::Widget {
public:
    PalettePreview();
    ~PalettePreview() override;

    std::vector<lumo::Color> colors;
    lumo::Color foreground = 0xFFDCDCDC;
    lumo::Color background = 0xFF141414;
    std::string sample = "The quick brown fox jumps over the lazy dog";

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

} // namespace ovrin
