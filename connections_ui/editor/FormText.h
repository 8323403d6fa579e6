#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace ovrin {

// A form's text input: a NUL-terminated buffer of fixed size, edited in place by the editor's fields.
template <size_t N>
using FormText = std::array<char, N>;

// The longest prefix of `text` of at most maxBytes bytes that does not end inside a UTF-8 sequence, so a cut
// never leaves half a character for the JSON writer or the renderer to choke on.
std::string cutUtf8(const std::string& text, size_t maxBytes);

void setFormText(char* buffer, size_t size, const std::string& text);

template <size_t N>
void setFormText(FormText<N>& buffer, const std::string& text) {
    setFormText(buffer.data(), N, text);
}

template <size_t N>
std::string formText(const FormText<N>& buffer) {
    return std::string(buffer.data());
}

} // namespace ovrin
