#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace ovrin {

// A pill that switches one log level on or off: lit in the level's colour while on, dim while off.
class LevelChip final : public lumo::Widget {
public:
    LevelChip(std::string label, lumo::Color color, bool on, std::function<void()> onChange);
    ~LevelChip() override;

    std::string label;
    lumo::Color color;
    bool on;
    // Runs after `on` flipped.
    std::function<void()> onChange;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

} // namespace ovrin
