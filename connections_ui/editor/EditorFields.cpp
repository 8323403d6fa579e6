/*
 * Builds labelled text fields that write each edit straight into the form's storage through
 * onChange. Text fields cut the input to their buffer, while port fields pass it through
 * applyPortText, which decides both the stored number and whether the shown text must be replaced.
 * The callbacks keep raw pointers to that storage, so the form must outlive its fields.
 */
#include "connections_ui/editor/EditorFields.h"

#include "lumo/Box.h"
#include "lumo/controls/Label.h"

#include <algorithm>

namespace ovrin {

lumo::Label* addFieldLabel(lumo::Box* parent, const std::string& text, float scale) {
    auto* l = lumo::addLabel(*parent, text, scale);
    l->colorKey = "textDim";
    return l;
}

lumo::Label* addSectionTitle(lumo::Box* parent, const std::string& title) { return lumo::addLabel(*parent, title, 1.5f); }

lumo::TextField* addBoundField(lumo::Box* parent, const std::string& label, char* buffer, size_t size,
                               const std::string& placeholder) {
    addFieldLabel(parent, label);
    auto* field = lumo::addTextField(*parent, std::string(buffer));
    field->placeholder = placeholder;
    field->onChange = [buffer, size](const std::string& text) { setFormText(buffer, size, text); };
    return field;
}

PortEdit applyPortText(const std::string& text, int currentPort) {
    if (text.empty()) return {0, {}, false};
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {currentPort, std::to_string(currentPort), true};
    long long value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        // Stopping just past the valid range keeps a long run of digits from overflowing: "70000"
        // becomes 65536 here and 65535 after the clamp.
        if (value > 65536) {
            value = 65536;
            break;
        }
    }
    const int clamped = static_cast<int>(std::clamp<long long>(value, 0, 65535));
    // Only a clamped value rewrites the field, so "007" stores 7 and keeps its zeros on screen.
    const bool corrected = std::to_string(clamped) != text && clamped != value;
    return {clamped, corrected ? std::to_string(clamped) : std::string(), corrected};
}

lumo::TextField* portField(lumo::Box* parent, const std::string& label, int& port) {
    addFieldLabel(parent, label);
    auto* field = lumo::addTextField(*parent, std::to_string(port));
    field->width = 110;
    int* target = &port;
    field->onChange = [target, field](const std::string& text) {
        const PortEdit edit = applyPortText(text, *target);
        *target = edit.port;
        if (edit.corrected) field->setText(edit.correctedText);
    };
    return field;
}

} // namespace ovrin
