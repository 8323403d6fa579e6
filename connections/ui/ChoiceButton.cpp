/*
 * Shows the current option as a button caption and, when clicked, builds a menu from the options
 * as they are at that moment. A menu pick calls the handler copied when the menu opened; choose()
 * is the path that also updates selected and the caption.
 */
#include "connections/ui/ChoiceButton.h"

#include "lumo/Context.h"
#include "lumo/controls/Menu.h"

namespace ovrin {

namespace {
// An index outside the options, such as -1, gives a caption with just the arrow.
std::string captionFor(const std::vector<std::string>& options, int index) {
    const std::string text = index >= 0 && index < static_cast<int>(options.size()) ? options[index] : "";
    return text + "  \u25BE";
}
} // namespace

ChoiceButton::ChoiceButton(std::vector<std::string> opts, int sel)
    : lumo::Button(captionFor(opts, sel), nullptr), options(std::move(opts)), selected(sel) {
    textScale = 1.2f;
    action = [this] {
        lumo::Context* ctx = lumo::Context::current();
        if (!ctx) return;
        auto menu = lumo::makeMenu();
        menu->anchorX = bounds.x;
        menu->anchorY = bounds.y + bounds.h;
        menu->minWidth = bounds.w;
        for (size_t i = 0; i < options.size(); ++i) {
            // The menu may outlive this button (a rebuild while it is open): it holds only what it needs.
            auto pick = onChange;
            const std::string text = options[i];
            menu->addItem(text, [pick, i, text] {
                if (pick) pick(static_cast<int>(i), text);
            });
        }
        ctx->addLayer(std::move(menu));
    };
}

ChoiceButton::~ChoiceButton() = default;

// An index out of range is ignored. State changes before onChange runs, so the handler already
// sees the new selection.
void ChoiceButton::choose(int index) {
    if (index < 0 || index >= static_cast<int>(options.size())) return;
    selected = index;
    label = captionFor(options, index);
    if (onChange) onChange(index, options[index]);
}

ChoiceButton* addChoice(lumo::Widget& parent, std::vector<std::string> options, int selected) {
    return static_cast<ChoiceButton*>(parent.addChild(std::make_unique<ChoiceButton>(std::move(options), selected)));
}

} // namespace ovrin
