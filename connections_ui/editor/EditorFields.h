#pragma once

#include "connections_ui/editor/FormText.h"
#include "lumo/text/TextField.h"

#include <string>

namespace lumo {
class Box;
class Label;
} // namespace lumo

namespace ovrin {

// Field builders of the editors: each appends a dim label and a control bound to a form value.

lumo::TextField* addBoundField(lumo::Box* parent, const std::string& label, char* buffer, size_t size,
                               const std::string& placeholder);

template <size_t N>
lumo::TextField* boundField(lumo::Box* parent, const std::string& label, FormText<N>& buffer,
                            const std::string& placeholder) {
    return addBoundField(parent, label, buffer.data(), N, placeholder);
}

// Digits only, clamped to 0..65535; an empty text is port 0; any other character puts the port back.
lumo::TextField* portField(lumo::Box* parent, const std::string& label, int& port);

// What portField does with a text: the new port and the text the field must show (empty = leave it).
struct PortEdit {
    int port;
    std::string correctedText;
    bool corrected;
};
PortEdit applyPortText(const std::string& text, int currentPort);

lumo::Label* addSectionTitle(lumo::Box* parent, const std::string& title);
lumo::Label* addFieldLabel(lumo::Box* parent, const std::string& text, float scale = 1.1f);

} // namespace ovrin
