#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin {

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex); "/" is encoded too.
std::string percentEncode(std::string_view text);
// As percentEncode, but "/" stays as it is so an object key keeps its path separators.
std::string percentEncodePath(std::string_view text);
// The inverse; a "%" not followed by two hex digits is kept as it is. The result is not checked for UTF-8.
std::string percentDecode(std::string_view text, bool plusAsSpace);
// Dotted versions "major.minor[.patch]"; text that does not start with at least two numbers counts as 0.0.0.
bool versionLess(const std::string& a, const std::string& b);
// Appends the UTF-8 form of a code point; one above U+10FFFF appends nothing.
void appendUtf8(std::string& out, uint32_t codepoint);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence at the end.
bool isValidUtf8(std::string_view text);
// Characters in UTF-8 text: every byte that does not continue a sequence.
size_t codepointCount(std::string_view text);

} // namespace ovrin
