#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ovrin {

// One setting a screensaver script declares; the user's values live in "screensaver.values".
struct ScreensaverSettingDef {
    std::string key;
    std::string label;
    std::string description;
    std::string type;  // "boolean", "bool", "number", "string", "color" or "enum"
    std::variant<std::monostate, bool, double, std::string> defaultValue;
    std::vector<std::string> values;  // the choices of an enum
    double min = 0;
    double max = 0;
    bool hasRange = false;

    bool operator==(const ScreensaverSettingDef&) const = default;
};

// An installed screensaver folder as its script's `screensaver` table describes it.
struct ScreensaverMetadata {
    std::string id;
    std::string name;
    std::string author;
    std::string version;
    std::string description;
    int32_t fps = 15;  // 1..60
    std::vector<ScreensaverSettingDef> settings;
    std::string directory;
    std::string script;

    bool operator==(const ScreensaverMetadata&) const = default;
};

} // namespace ovrin
