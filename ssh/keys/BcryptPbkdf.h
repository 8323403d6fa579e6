#pragma once

#include "ssh/keys/SshWire.h"

#include <string_view>

namespace ovrin {

// The bcrypt-based PBKDF2 variant that encrypted OpenSSH private keys use to turn a passphrase into cipher key
// and IV. Fails (returns false) on an empty passphrase or salt, zero rounds, or more than 1024 output bytes.
bool bcryptPbkdf(std::string_view passphrase, const Bytes& salt, unsigned rounds, std::size_t keyLength,
                 Bytes& key);

} // namespace ovrin
