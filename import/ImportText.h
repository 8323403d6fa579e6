#pragma once

#include "app/platform/TextUtil.h"  // isValidUtf8

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin {

// Helpers every import reader shares: reading another program's file safely, and turning its bytes into the
// valid UTF-8 text the rest of the program stores and draws.

// The whole file at `path`, or no value with a sentence for the user in `error`. The file is opened without
// blocking and only a regular file is read, so a FIFO, a device or a directory can never hang or flood the UI
// thread; a file larger than `maxBytes` is refused.
std::optional<std::string> readImportFile(const std::string& path, std::size_t maxBytes, std::string& error);

// The text without a leading UTF-8 byte-order mark.
std::string stripUtf8Bom(std::string_view bytes);

// The text of a file as UTF-8 when a byte-order mark names its encoding: UTF-8 loses the mark; UTF-16 and UTF-32,
// in either byte order, are decoded (a unit that is no character, an unpaired surrogate or a trailing odd byte,
// becomes U+FFFD). Editors on Windows save a file "as Unicode" that way. Without a mark the bytes stay as they are.
std::string decodeUnicodeText(std::string_view bytes);

// Valid UTF-8 stays as it is; any other text is read byte for byte as Windows-1252 (the five bytes that code
// page leaves undefined become U+FFFD).
std::string utf8OrWindows1252(std::string_view bytes);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed subpart).
std::string sanitizeUtf8(std::string_view bytes);

// The text with each carriage return that stands before a line feed removed; a lone carriage return stays.
std::string dropCarriageReturns(std::string_view text);

} // namespace ovrin
