#include "connections_ui/editor/FormText.h"

#include <cstring>

namespace ovrin {

std::string cutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Step back over continuation bytes to the lead byte of the character that crosses the limit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void setFormText(char* buffer, size_t size, const std::string& text) {
    if (size == 0) return;
    const std::string cut = cutUtf8(text, size - 1);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
}

} // namespace ovrin
