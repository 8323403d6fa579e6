#pragma once

#include <string>
#include <string_view>

namespace ovrin {

// A copy of `text` without the leading and trailing characters that occur in `blanks`.
std::string trimCharacters(std::string_view text, std::string_view blanks);

// A copy of `text` without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string trimWhitespace(std::string_view text);

// A copy of `text` without leading and trailing spaces and tabs: what the editors' one-line fields (names,
// column lists) are read through, so a name that ends in a line break keeps it.
std::string trimSpacesAndTabs(std::string_view text);

// The same bytes with every one passed through tolower: ASCII letters change, nothing else does.
std::string toLowerAscii(std::string text);

} // namespace ovrin
