#pragma once

#include <string>
#include <string_view>

namespace ovrin {

// A copy of `text` without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string trimWhitespace(std::string_view text);

} // namespace ovrin
