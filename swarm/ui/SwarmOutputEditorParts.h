#pragma once

#include "lumo/controls/Icon.h"

#include <functional>
#include <string>

namespace lumo {
class Paragraph;
class TextField;
class Widget;
} // namespace lumo

// Pieces the alert-command and webhook editors build their forms from.

namespace ovrin {

class IconButton;

// Error lines and the texts that warn of something not working. The themes name this colour "error".
inline constexpr const char* kEditorDangerKey = "error";

lumo::Paragraph* addEditorParagraph(lumo::Widget& parent, const std::string& text, float scale, const char* colorKey);
// A text field showing `target` whose every edit only writes back into it: typing neither validates nor rebuilds.
lumo::TextField* addBoundTextField(lumo::Widget& parent, std::string& target, const std::string& placeholder);
// The editors' 30 x 26 icon buttons.
IconButton* addEditorIconButton(lumo::Widget& parent, Icon icon, const std::string& tooltip,
                                std::function<void()> action);

} // namespace ovrin
