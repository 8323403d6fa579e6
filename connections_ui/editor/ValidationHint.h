#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <string>
#include <vector>

namespace ovrin {

// The editor footer's warning line: the first validation message and how many more there are.
class ValidationHint final : public lumo::Widget {
public:
    ~ValidationHint() override;

    std::function<std::vector<std::string>()> provider;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    std::string text() override;

    // "⚠ first" and, with more messages, "  (+N more)"; empty when there is none.
    static std::string summary(const std::vector<std::string>& messages);
};

} // namespace ovrin
