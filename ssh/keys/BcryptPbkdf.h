#pragma once

#include "ssh/keys/SshWire.h"

#include <string_view>

namespace ovrin {

// The bcrypt-based PBKDF2 variant that encrypted OpenSSH private keys use to turn a passphrase into cipher key
// and IV. Fails (returns false) on an empty passphrase or salt, zero rounds or more than kMaxBcryptRounds, or more
// than 1024 output bytes.
//
// More rounds than any real key uses (ssh-keygen writes 16; a few hundred is already slow to unlock): each round
// costs milliseconds, so a damaged or hostile file asking for billions would never finish loading.
inline constexpr unsigned kMaxBcryptRounds = 1024;
bool bcryptPbkdf(std::string_view passphrase, const Bytes& salt, unsigned rounds, std::size_t keyLength,
                 Bytes& key);

} // namespace ovrin
