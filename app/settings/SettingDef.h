#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ovrin {

enum class SettingType : int32_t {
    Bool = 0,
    Int = 1,
    Float = 2,
    String = 3,
    Enum = 4,   // a string restricted to the definition's choices
    Color = 5,  // "#RRGGBB" by convention; empty means the theme's colour
};

// String, enum and colour settings all hold the string alternative.
using SettingValue = std::variant<bool, int32_t, float, std::string>;

struct SettingDef {
    std::string key;  // dotted lower-case, unique in the store: "terminal.font_size"
    std::string label;
    std::string description;
    std::string section;  // "Terminal", "Appearance", "Plugin: <name>"
    SettingType type = SettingType::Bool;
    SettingValue defaultValue;
    int32_t intMin = 0;
    int32_t intMax = 100;
    float floatMin = 0.0f;
    float floatMax = 1.0f;
    std::vector<std::string> choices;  // enum settings, in display order
    // What the settings page shows for each choice, in the same order; a choice without one shows in words made
    // from its id.
    std::vector<std::string> choiceLabels;
};

} // namespace ovrin
