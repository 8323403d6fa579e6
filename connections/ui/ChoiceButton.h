#pragma once

#include "lumo/controls/Button.h"

#include <functional>
#include <string>
#include <vector>

namespace ovrin {

// A pick-one control made of toolkit parts: a button showing the chosen option that opens a menu of all options
// below itself. Changes nothing until the user picks; onChange then gets the index and the option's text.
class ChoiceButton final : public lumo::Button {
public:
    ChoiceButton(std::vector<std::string> options, int selected);
    ~ChoiceButton() override;

    std::vector<std::string> options;
    int selected;
    std::function<void(int, const std::string&)> onChange;

    // What a pick does, also reachable without the menu.
    void choose(int index);
};

ChoiceButton* addChoice(lumo::Widget& parent, std::vector<std::string> options, int selected);

} // namespace ovrin
