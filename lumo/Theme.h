#pragma once

#include "lumo/Color.h"

#include <string>
#include <unordered_map>

namespace lumo {

// Named colours and metrics handed to every paint. Widgets look keys up with a fallback of their own.
struct Theme {
    std::unordered_map<std::string, Color> colors;
    std::unordered_map<std::string, float> metrics;

    static Theme makeDefault();

    Color colorOr(const std::string& key, Color fallback) const;
    float metricOr(const std::string& key, float fallback) const;
};

} // namespace lumo
