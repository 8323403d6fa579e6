#pragma once

#include "lumo/Box.h"

#include <functional>

namespace ovrin {

// The box around one pane of a split tree; draws an accent frame over its content while showFocus says so.
class PaneHostBox final : public lumo::Box {
public:
    std::function<bool()> showFocus;
    void paintTree(lumo::Renderer& r, const lumo::Theme& theme) override;
};

} // namespace ovrin
