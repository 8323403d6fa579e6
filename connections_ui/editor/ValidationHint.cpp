/*
 * Draws the first validation message with a count of the rest. The provider is asked again on each
 * paint and text() call, so the line follows the form without being told of changes.
 */
#include "connections_ui/editor/ValidationHint.h"

#include "lumo/Renderer.h"

namespace ovrin {

ValidationHint::~ValidationHint() = default;

std::string ValidationHint::summary(const std::vector<std::string>& messages) {
    if (messages.empty()) return {};
    std::string s = "\u26A0 " + messages.front();
    // Three messages give "(+2 more)", as the first is already shown.
    if (messages.size() >= 2) s += "  (+" + std::to_string(messages.size() - 1) + " more)";
    return s;
}

lumo::Size ValidationHint::measure(lumo::Renderer&, float availW, float) {
    return lumo::Size{availW > 0 ? availW : 200, 22.65f};
}

void ValidationHint::paint(lumo::Renderer& r, const lumo::Theme&) {
    if (!provider) return;
    const std::string s = summary(provider());
    if (!s.empty()) r.drawText(bounds.x, bounds.y, 1.05f, 0xFF6E6EF4, s.c_str());
}

std::string ValidationHint::text() { return provider ? summary(provider()) : std::string(); }

} // namespace ovrin
