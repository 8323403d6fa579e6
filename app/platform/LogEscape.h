#pragma once

#include <string>
#include <string_view>

namespace ovrin {

// A text from outside (a server's file or object name, a remote command's output or error, a name read from an
// imported file) as it may stand inside one log line: nothing in it can end the line or pass for the program's own
// words. Line feed, carriage return and tab become \n, \r and \t; every other C0 control byte and DEL becomes \xHH;
// C1 controls, the Unicode line and paragraph separators and the bidirectional overrides and isolates become \uHHHH;
// a byte that is not part of well-formed UTF-8 becomes \xHH; a backslash is doubled so the escapes stay
// unambiguous. Every other character, multi-byte UTF-8 included, is kept as it is.
std::string escapeForLog(std::string_view text);

// The logger's own last guard, for a whole message that may hold a text nobody escaped: the same escapes, except
// that a backslash stays single, so a text escapeForLog already wrote passes unchanged.
std::string escapeLogMessage(std::string_view message);
// Whether escapeLogMessage would change the message.
bool needsLogEscape(std::string_view message);

} // namespace ovrin
