#pragma once

#include "ssh/keys/SshWire.h"

#include <string>

namespace ovrin {

// Writers of OpenSSH key files from the SSH blobs of a key (as found in PuTTY key files).

// "openssh-key-v1" private key, unencrypted.
std::string writeOpenSshPrivateKey(const Bytes& publicBlob, const Bytes& privateFields, const std::string& comment);
// "openssh-key-v1" private key encrypted with aes256-ctr under a bcrypt-derived key (16 rounds, 16-byte salt).
// Empty on failure (an empty passphrase cannot be used).
std::string writeEncryptedOpenSshPrivateKey(const Bytes& publicBlob, const Bytes& privateFields,
                                            const std::string& comment, const std::string& passphrase);

// Traditional PKCS#1 PEM of an RSA key; empty on failure (the reason is logged).
std::string buildRsaPem(const Bytes& publicBlob, const Bytes& privateBlob);
std::string buildOpenSshPublicLine(const std::string& algorithm, const Bytes& publicBlob,
                                   const std::string& comment);

// The private key fields of an "openssh-key-v1" key, starting with the algorithm name.
Bytes dssPrivateFields(const Bytes& publicBlob, const Bytes& privateBlob);
Bytes ed25519PrivateFields(const Bytes& publicBlob, const Bytes& privateBlob);
Bytes ecdsaPrivateFields(const std::string& algorithm, const Bytes& publicBlob, const Bytes& privateBlob);
Bytes rsaPrivateFields(const Bytes& publicBlob, const Bytes& privateBlob);

} // namespace ovrin
