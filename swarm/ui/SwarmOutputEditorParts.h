#pragma once

#include "lumo/controls/Icon.h"

#include <functional>
#include <memory>
#include <string>

namespace lumo {
class Box;
class Paragraph;
class ScrollView;
class TextField;
class Widget;
} // namespace lumo

// Pieces the swarm editors (clusters, alert commands, webhooks) build their scenes from.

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

// Where an editor's list or form was scrolled to, kept across scene rebuilds: the scene records its scroll view
// here, the editor's update reads the offset back from it, and a switch between list and form starts at the top.
struct EditorScrollPlace {
    lumo::ScrollView* view = nullptr;
    float offset = 0;
    bool builtFormOpen = false;
};

// The editors' frame: a title, then the list or the form (`content`, built here) in a scroll view that takes what
// the title and the buttons leave. Returns the root; `buttons` gets the row under the scroll view for the editor's
// buttons.
std::unique_ptr<lumo::Box> buildEditorFrame(const std::string& title, bool formOpen, EditorScrollPlace& place,
                                            const std::function<std::unique_ptr<lumo::Widget>()>& content,
                                            lumo::Box*& buttons);

} // namespace ovrin
