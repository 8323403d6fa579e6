#include "lumo/controls/DefaultButton.h"

#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"

#include <vector>

namespace lumo {

namespace {

void collectShown(Widget& w, std::vector<Widget*>& out) {
    if (!w.visible) return;
    out.push_back(&w);
    for (auto& c : w.children) collectShown(*c, out);
}

std::vector<Button*> shownButtons(Widget& dialog) {
    std::vector<Widget*> all;
    collectShown(dialog, all);
    std::vector<Button*> buttons;
    for (Widget* w : all)
        if (auto* b = dynamic_cast<Button*>(w)) buttons.push_back(b);
    return buttons;
}

} // namespace

Button* findDefaultButton(Widget& dialog) {
    const std::vector<Button*> buttons = shownButtons(dialog);
    for (Button* b : buttons)
        if (b->isDefault) return b;
    if (buttons.empty()) return nullptr;
    // The form's own answer row: "Cancel" beside one action. Any other mix (a viewer's "Close" beside a "New…", two
    // actions) is left alone: guessing there would let Enter start what the user did not mean.
    const Widget* row = buttons.back()->parent;
    Button* action = nullptr;
    int cancels = 0, others = 0;
    for (Button* b : buttons) {
        if (b->parent != row) continue;
        if (b->label == "Cancel") {
            ++cancels;
        } else {
            ++others;
            action = b;
        }
    }
    if (cancels != 1 || others != 1 || action->danger) return nullptr;
    return action;
}

Widget* openingFocus(Widget& dialog) {
    std::vector<Widget*> all;
    collectShown(dialog, all);
    for (Widget* w : all)
        if (w->focusable && w->role() == RoleTextEntry) return w;
    Button* answer = findDefaultButton(dialog);
    return answer && answer->enabled && answer->focusable ? answer : nullptr;
}

bool passesEnterToDialog(Widget& focused) {
    const int role = focused.role();
    return role == RoleTextEntry || role == RoleToggle || role == RoleRadio || dynamic_cast<Combo*>(&focused);
}

} // namespace lumo
