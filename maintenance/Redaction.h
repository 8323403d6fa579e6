#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovrin {

// Lines longer than this are cut (on a UTF-8 character boundary, before a word the cut would split) before any rule
// runs, which bounds the cost of a line; the rest of the line is dropped and " [TRUNCATED]" marks the cut.
inline constexpr size_t kRedactionLineLimit = 4096;

// Replaces secrets, credentials, user names, addresses, agent sockets, fingerprints and webhook addresses in free
// text taken from this machine (a log tail, a stack frame) with fixed tags such as "[REDACTED-SECRET]". Works line
// by line with a bounded cost per line, so any input, however long or hostile, is redacted in bounded time.
// Line feeds are kept. Whole lines are replaced by one tag each: "[REDACTED-PRIVATE-KEY]" for the lines of an
// armoured private key (BEGIN to END, or to the end of the text when the key is cut) and for bare lines of 40 or more
// Base64 characters; "[REDACTED]" for a line the rules could not finish within their match limits.
// Safe to call from any thread.
std::string redactSensitive(std::string_view text);

} // namespace ovrin
