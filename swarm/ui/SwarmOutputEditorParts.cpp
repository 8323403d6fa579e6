#include "swarm/ui/SwarmOutputEditorParts.h"

#include "lumo/controls/IconButton.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"

namespace ovrin {

lumo::Paragraph* addEditorParagraph(lumo::Widget& parent, const std::string& text, float scale, const char* colorKey) {
    lumo::Paragraph* p = lumo::addParagraph(parent, text, scale);
    p->colorKey = colorKey;
    return p;
}

lumo::TextField* addBoundTextField(lumo::Widget& parent, std::string& target, const std::string& placeholder) {
    lumo::TextField* field = lumo::addTextField(parent, target);
    field->placeholder = placeholder;
    field->onChange = [&target](const std::string& text) { target = text; };
    return field;
}

IconButton* addEditorIconButton(lumo::Widget& parent, Icon icon, const std::string& tooltip,
                                std::function<void()> action) {
    return static_cast<IconButton*>(
        parent.addChild(std::make_unique<IconButton>(icon, tooltip, std::move(action), 30.0f, 26.0f)));
}

} // namespace ovrin
