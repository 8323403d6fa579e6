#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace ovrin {

// One quick-connect history entry: the typed target on the left, its use count "(3)" right-aligned.
class QCRow final : public lumo::Widget {
public:
    QCRow();
    ~QCRow() override;

    std::string label;
    std::string detail;
    bool selected = false;
    std::function<void()> onActivate;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

} // namespace ovrin
