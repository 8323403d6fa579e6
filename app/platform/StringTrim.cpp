/*
 * Trims chosen characters from both ends of a text, with two fixed blank sets built on the general
 * form, and lower-cases text.
 */
#include "app/platform/StringTrim.h"

#include <cctype>

namespace ovrin {

std::string trimCharacters(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string trimWhitespace(std::string_view text) { return trimCharacters(text, " \t\r\n"); }

std::string trimSpacesAndTabs(std::string_view text) { return trimCharacters(text, " \t"); }

std::string toLowerAscii(std::string text) {
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace ovrin
