/*
 * Adds paragraphs, bound text fields and icon buttons to an editor's scene and builds the frame
 * around them. The returned raw pointers belong to the widget tree, so they last only as long as
 * that scene. Scroll state lives in the caller's EditorScrollPlace, which has to outlive the
 * rebuilds.
 */
#include "swarm/ui/SwarmOutputEditorParts.h"

#include "lumo/Box.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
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
    // The callback holds a reference to target, so that string must outlive the field and stay at
    // the same address.
    field->onChange = [&target](const std::string& text) { target = text; };
    return field;
}

IconButton* addEditorIconButton(lumo::Widget& parent, Icon icon, const std::string& tooltip,
                                std::function<void()> action) {
    return static_cast<IconButton*>(
        parent.addChild(std::make_unique<IconButton>(icon, tooltip, std::move(action), 30.0f, 26.0f)));
}

std::unique_ptr<lumo::Box> buildEditorFrame(const std::string& title, bool formOpen, EditorScrollPlace& place,
                                            const std::function<std::unique_ptr<lumo::Widget>()>& content,
                                            lumo::Box*& buttons) {
    auto root = lumo::makeBox();
    root->gap = 10;
    root->paddingTop = root->paddingBottom = 22;
    lumo::Label* heading = lumo::addLabel(*root, title, 1.7f);
    heading->marginLeft = heading->marginRight = 22;
    heading->marginTop = 2;

    // Switching between the list and the form starts at the top; a rebuild of either keeps its place.
    if (formOpen != place.builtFormOpen) {
        place.offset = 0;
        place.builtFormOpen = formOpen;
    }
    lumo::ScrollView* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    scroll->height = 0;  // takes what the title and the buttons leave
    // content() runs once, within this call, so whatever it reads must be ready before the frame
    // is built.
    scroll->setContent(content());
    scroll->scrollY = place.offset;
    // Replaces the pointer to the previous scene's scroll view with this one.
    place.view = scroll;

    // The row belongs to root; the caller may fill it only while the returned tree is alive.
    buttons = lumo::addRow(*root, 8);
    buttons->marginLeft = buttons->marginRight = 22;
    buttons->marginTop = 18;
    return root;
}

} // namespace ovrin
