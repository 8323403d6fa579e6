#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <string>
#include <vector>

namespace lumo {

// A drop-down choice: shows the selected option (or a placeholder), opens a menu of the options below itself
// when clicked, and steps through the options with Up and Down without opening it.
class Combo : public Widget {
public:
    Combo(std::vector<std::string> options, int selected);
    ~Combo() override;

    std::vector<std::string> options;
    // An index outside the options means nothing selected.
    int selected;
    float scale = 1.4f;
    std::string placeholder = "Select...";
    std::function<void(int, const std::string&)> onChange;

    const std::string& selectedText() const;
    // Works only while a Context dispatches an input event.
    void openMenu();
    // Selects the first option equal to value; does not report the change.
    bool selectByValue(const std::string& value);

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
    void onClick() override;
    bool onKey(int key, bool shift, bool ctrl, bool alt) override;
    int role() override;
    std::string text() override;

private:
    bool hasSelection() const;
    void choose(int index);
};

Combo* addCombo(Widget& parent, std::vector<std::string> options, int selected);

} // namespace lumo
