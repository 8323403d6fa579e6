#include "shell/AppShell.h"

namespace ovrin {

// Placeholder: the areas' rectangles are being wired to the layout.
std::optional<lumo::Rect> AppShell::areaBounds(ShellArea) const { return std::nullopt; }

} // namespace ovrin
