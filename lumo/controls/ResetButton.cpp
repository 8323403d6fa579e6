/*
 * Sets up an icon button with a fixed icon, text and square size around the caller's callback.
 */
#include "lumo/controls/ResetButton.h"

namespace ovrin {

namespace {
constexpr float kSide = 24.0f;
}

ResetButton::ResetButton(std::function<void()> onClick)
    : IconButton(Icon::Refresh, "Reset to default", std::move(onClick), kSide, kSide) {
    hitTestable = true;
}

ResetButton::~ResetButton() = default;

} // namespace ovrin
