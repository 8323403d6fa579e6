#pragma once

#include "lumo/controls/IconButton.h"

#include <functional>

namespace ovrin {

// The small circular-arrow button beside a changed value that puts its default back ("Reset to default").
class ResetButton final : public IconButton {
public:
    explicit ResetButton(std::function<void()> onClick);
    ~ResetButton() override;
};

} // namespace ovrin
