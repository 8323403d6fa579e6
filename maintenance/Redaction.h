#pragma once

#include <string>
#include <string_view>

namespace ovrin {

// Replaces secrets, credentials, user names, addresses, agent sockets, fingerprints and webhook addresses in free
// text taken from this machine (a log tail, a stack frame) with fixed tags such as "[REDACTED-SECRET]". Works line
// by line with a bounded cost per line, so any input, however long or hostile, is redacted in bounded time.
std::string redactSensitive(std::string_view text);

} // namespace ovrin
