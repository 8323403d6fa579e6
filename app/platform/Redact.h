#pragma once

#include <string>

namespace ovrin {

// Masks URLs and the values of password, passphrase, token, secret, secret-key, auth, API-key and cookie options,
// for text that goes to a log, an audit record or a report: commands, their error output, URLs a user or a server
// gave.
std::string redactSecrets(const std::string& text);

} // namespace ovrin
